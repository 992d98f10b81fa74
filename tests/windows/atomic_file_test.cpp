// Atomic replacement of a file on POSIX systems: the new contents or the old, never a mixture,
// and never a temporary file left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "windows/atomic_file.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

// Tests replace_file_atomically in a fresh directory for each test. A large second write must
// replace the first whole. Failed writes, into a directory standing in the target's place or under
// a missing directory, must keep the old file, give a one-line error and leave no temporary file
// behind; the sorted listing catches any stray file.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test, so tests never share a directory.
        dir_ = fs::path(::testing::TempDir()) / (std::string("lumivane_atomic_") + info->name());
        // Clears anything left by an earlier run.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesTheContentsWhole) {
    const fs::path path = dir_ / "show.lumivane";
    ASSERT_TRUE(replace_file_atomically(path, "first"));
    // 3 << 20 is 3 MiB, far larger than the first contents.
    const std::string large(3 << 20, 'x');
    ASSERT_TRUE(replace_file_atomically(path, large));
    EXPECT_EQ(read_bytes(path), large);
    EXPECT_EQ(entries(), std::vector<std::string>{"show.lumivane"});
}

TEST_F(AtomicFileTest, AFailedReplacementLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path path = dir_ / "show.lumivane";
    ASSERT_TRUE(replace_file_atomically(path, "old contents"));

    // A directory in the target's place cannot be replaced by a file: the rename fails.
    const fs::path blocked = dir_ / "blocked.lumivane";
    // A non-empty directory, which the rename cannot replace.
    fs::create_directories(blocked / "inside");
    const Status not_persisted = replace_file_atomically(blocked, "new contents");
    ASSERT_FALSE(not_persisted);
    // rfind from position 0 returning 0 means the message starts with that prefix.
    EXPECT_EQ(not_persisted.error().rfind("failed to persist temporary file: ", 0), 0u) << not_persisted.error();
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    const Status no_directory = replace_file_atomically(dir_ / "missing" / "show.lumivane", "new contents");
    ASSERT_FALSE(no_directory);
    EXPECT_FALSE(no_directory.error().empty());
    // The message must be a single line.
    EXPECT_EQ(no_directory.error().find('\n'), std::string::npos);

    EXPECT_EQ(read_bytes(path), "old contents");
    // Only the two named entries: no temporary file survived either failure.
    EXPECT_EQ(entries(), (std::vector<std::string>{"blocked.lumivane", "show.lumivane"}));
}

}  // namespace
}  // namespace lumivane
