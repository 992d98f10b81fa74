/*
 * Runs the file-replacement contract against whichever back end the suite is instantiated with.
 * SetUp starts a fresh ReplacementUnderTest and a new, empty folder under the system temp
 * directory, and TearDown removes that folder. Tests save through the fixture's `replace` helper
 * and read the results back through the same back end's `contents`, `names_in` and `attributes`.
 * Faults are injected with a callback that is asked about each save call and returns an error code
 * to fail it, or 0 to let it pass.
 */
#include "file_replacement_contract.h"

#include <algorithm>
#include <system_error>

namespace lumivane::testing {

void FileReplacementContract::SetUp() {
    under_test = GetParam().start();
    ASSERT_TRUE(under_test);
    // A parameterized test's name contains '/', for example
    // "ReplacesTheWholeContentsAndLeavesOnlyTheFile/0", and replacing it with '_' keeps the folder
    // a single path component.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder = std::filesystem::temp_directory_path() / ("lumivane_replace_" + name);
    // Leftovers from a run that was never torn down are removed, so that `names_in` sees only this
    // test's files.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

void FileReplacementContract::TearDown() {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

namespace {

using Names = std::vector<std::string>;

TEST_P(FileReplacementContract, ReplacesTheWholeContentsAndLeavesOnlyTheFile) {
    const std::filesystem::path path = folder / "show.lumivane";
    ASSERT_TRUE(replace(path, "first"));
    EXPECT_EQ(under_test->contents(path), "first");
    // 3 << 20 is 3 MiB, which replaces the five-byte file with a much larger one; the whole of it
    // must read back.
    const std::string large(3 << 20, 'x');
    ASSERT_TRUE(replace(path, large));
    EXPECT_EQ(under_test->contents(path), large);
    // Only the target may remain, with no temporary file left beside it.
    EXPECT_EQ(under_test->names_in(folder), Names{"show.lumivane"});
}

TEST_P(FileReplacementContract, EachFailingSystemCallKeepsTheOldFileAndNamesTheFailure) {
    struct Case {
        SaveCall call;
        std::string message;
    };
    const int disk_full = under_test->disk_full();
    const std::string reason = under_test->reason(disk_full);
    const std::vector<Case> cases = {
        {SaveCall::Create, "could not create a temporary file: " + reason},
        {SaveCall::KeepPermissions, "could not keep the file's permissions: " + reason},
        {SaveCall::Write, "could not write the temporary file: " + reason},
        {SaveCall::Flush, "could not flush the temporary file: " + reason},
        {SaveCall::Close, "could not close the temporary file: " + reason},
        {SaveCall::Rename, "failed to persist temporary file: " + reason},
    };
    const std::filesystem::path path = folder / "show.lumivane";
    // Bytes of every value, so that "intact" means byte for byte.
    std::string old_contents;
    // Because 7 is odd, i * 7 wraps through all 256 byte values every 256 steps, so each value
    // appears 16 times in the 4096 bytes.
    for (int i = 0; i < 4096; ++i)
        old_contents += static_cast<char>(i * 7);
    ASSERT_TRUE(replace(path, old_contents));
    // The attributes are marked after the first save, so the failing saves must keep them on the
    // existing file.
    under_test->mark(path);
    const std::string old_attributes = under_test->attributes(path);
    const std::string new_contents(1 << 20, 'n');

    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.message);
        std::vector<SaveCall> asked;
        // The callback records every call it is asked about and fails only this case's call, with
        // the disk-full code.
        const Status saved = replace(path, new_contents, [&](SaveCall call) {
            asked.push_back(call);
            return call == fault.call ? disk_full : 0;
        });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), fault.message);
        // The failing call must have been asked, and exactly the back end's declared follow-up
        // calls may come after it.
        const auto failed = std::find(asked.begin(), asked.end(), fault.call);
        ASSERT_NE(failed, asked.end());
        EXPECT_EQ(std::vector<SaveCall>(failed + 1, asked.end()),
                  under_test->calls_after_failure(fault.call))
            << "the save stops at the failing call";
        // All six cases reuse the same file, so each failure must leave the bytes, attributes and
        // folder as they were for the next case.
        EXPECT_EQ(under_test->contents(path), old_contents);
        EXPECT_EQ(under_test->attributes(path), old_attributes);
        EXPECT_EQ(under_test->names_in(folder), Names{"show.lumivane"});
    }
}

TEST_P(FileReplacementContract, KeepsTheAttributesOfTheReplacedFile) {
    const std::filesystem::path path = folder / "private.lumivane";
    ASSERT_TRUE(replace(path, "old"));
    under_test->mark(path);
    const std::string marked = under_test->attributes(path);
    // This save has no fault, and it must carry the marked attributes over to the new contents.
    ASSERT_TRUE(replace(path, "new"));
    EXPECT_EQ(under_test->contents(path), "new");
    EXPECT_EQ(under_test->attributes(path), marked);
}

}  // namespace
}  // namespace lumivane::testing
