// Atomic replacement of a file on POSIX systems: the new contents or the old, never a mixture,
// never a temporary file left behind, and the replaced file's permissions and links kept.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_replacement_contract.h"
#include "project/project_file.h"
#include "platform/atomic_file.h"
#include "support/file_bytes.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

using testing::FileReplacementContract;
using testing_support::read_bytes;
using testing_support::write_bytes;

// Keeps only the permission bits (07777 drops the file-type bits), so results compare directly
// with values such as 0600; a failed stat is recorded as a test failure and the zeroed struct then
// yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// Sorted names make comparisons independent of directory iteration order; every entry is listed,
// so a leftover temporary file shows up as an extra name.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// POSIX replaces through the same seam the program saves through; a failed save releases its
// temporary file without asking the seam again.
class PosixReplacement final : public testing::ReplacementUnderTest {
  public:
    // The fault callback is passed straight through, so the contract suite drives the same
    // replacement code and injected failures as the program's own saves.
    Status replace(const fs::path& target, std::string_view contents,
                   const SaveFault& fault) override {
        return replace_file_atomically(target, contents, fault);
    }
    // A missing file gives nullopt, not an empty string, so the contract can tell "never written"
    // from "written empty".
    std::optional<std::string> contents(const fs::path& file) override {
        if (!fs::exists(file))
            return std::nullopt;
        return read_bytes(file);
    }
    std::vector<std::string> names_in(const fs::path& folder) override { return entries(folder); }
    // ENOSPC is the error number the contract injects to stand for a full disk.
    int disk_full() const override { return ENOSPC; }
    // The reason text comes from the generic category, the same source the error strings in the
    // tests below are built from.
    std::string reason(int error) const override { return std::generic_category().message(error); }
    // Sets 0640, which attributes then prints in octal as "640", so the contract can check that a
    // replacement kept the marked mode.
    void mark(const fs::path& file) override { EXPECT_EQ(::chmod(file.c_str(), 0640), 0); }
    std::string attributes(const fs::path& file) override {
        std::ostringstream octal;
        octal << std::oct << mode_of(file);
        return octal.str();
    }
    std::vector<SaveCall> calls_after_failure(SaveCall) const override { return {}; }
};

// Registers PosixReplacement as the single back end of the shared contract suite; the lambda
// builds a fresh instance for each test.
INSTANTIATE_TEST_SUITE_P(Posix, FileReplacementContract,
                         ::testing::Values(testing::ReplacementBackend{
                             "POSIX", [] {
                                 return std::unique_ptr<testing::ReplacementUnderTest>(
                                     std::make_unique<PosixReplacement>());
                             }}));

class AtomicFileTest : public ::testing::Test {
  protected:
    // Each test gets its own directory named after the test, and remove_all first clears anything
    // an earlier interrupted run left behind.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) / (std::string("lumivane_atomic_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(AtomicFileTest, AFailedReplacementLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path path = dir_ / "show.lumivane";
    ASSERT_TRUE(replace_file_atomically(path, "old contents"));

    // A directory in the target's place cannot be replaced by a file: the rename fails.
    const fs::path blocked = dir_ / "blocked.lumivane";
    // The entry inside makes the directory non-empty, and checking it afterwards shows the failed
    // save left the directory untouched.
    fs::create_directories(blocked / "inside");
    const Status not_persisted = replace_file_atomically(blocked, "new contents");
    ASSERT_FALSE(not_persisted);
    // rfind with position 0 is a prefix test: only the fixed prefix is checked, not the system's
    // wording that follows it.
    EXPECT_EQ(not_persisted.error().rfind("failed to persist temporary file: ", 0), 0u)
        << not_persisted.error();
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    // With the parent directory missing, the temporary file cannot be created beside the target,
    // so the save fails with ENOENT before anything is written.
    const Status no_directory =
        replace_file_atomically(dir_ / "missing" / "show.lumivane", "new contents");
    ASSERT_FALSE(no_directory);
    EXPECT_EQ(no_directory.error(),
              "could not create a temporary file: " + std::generic_category().message(ENOENT));

    EXPECT_EQ(read_bytes(path), "old contents");
    // Exactly these two names means neither failure left a temporary file behind.
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"blocked.lumivane", "show.lumivane"}));
}

TEST_F(AtomicFileTest, AFailedDirectorySyncIsNotAFailedSave) {
    const fs::path path = dir_ / "show.lumivane";
    write_bytes(path, "old");
    // The callback returns an error number for the call to fail, or 0 to let it run; here only the
    // directory sync fails with EIO, yet the save must report success with the new contents and no
    // leftover file.
    const Status saved = replace_file_atomically(
        path, "new", [](SaveCall call) { return call == SaveCall::SyncDirectory ? EIO : 0; });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_bytes(path), "new");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"show.lumivane"});
}

TEST_F(AtomicFileTest, KeepsTheModeOfAReplacedFileAndGivesANewFileTheUsualMode) {
    const fs::path existing = dir_ / "private.lumivane";
    write_bytes(existing, "old");
    ::chmod(existing.c_str(), 0600);
    ASSERT_TRUE(replace_file_atomically(existing, "new"));
    EXPECT_EQ(mode_of(existing), 0600u);

    ::chmod(existing.c_str(), 0664);
    ASSERT_TRUE(replace_file_atomically(existing, "newer"));
    EXPECT_EQ(mode_of(existing), 0664u);

    // A new file must get 0666 masked by the umask, e.g. umask 027 gives 0666 & ~027 = 0640. The
    // name uses the mask in decimal, so 022 becomes "fresh18".
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        const mode_t previous = ::umask(mask);
        const fs::path fresh = dir_ / ("fresh" + std::to_string(mask) + ".lumivane");
        // The umask is restored before the assertion so a failing check cannot leave the process
        // with the test's mask.
        const Status saved = replace_file_atomically(fresh, "new");
        ::umask(previous);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(mode_of(fresh), 0666u & ~mask);
    }
}

TEST_F(AtomicFileTest, KeepsOwnerAndGroupWhereTheProcessMaySetThem) {
    // Giving a file an arbitrary owner needs root, so other runs skip; the ids 4321 and 4322 need
    // not belong to any real user or group.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may give a file another owner";
    const fs::path path = dir_ / "shared.lumivane";
    write_bytes(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(replace_file_atomically(path, "new"));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
}

TEST_F(AtomicFileTest, ALinkStaysALinkAndTheFileItPointsToIsReplacedInItsOwnDirectory) {
    const fs::path shows = dir_ / "shows";
    const fs::path desk = dir_ / "desk";
    fs::create_directories(shows);
    fs::create_directories(desk);
    write_bytes(shows / "real.lumivane", "old");
    ::chmod((shows / "real.lumivane").c_str(), 0604);
    // Relative targets resolve from the link's own directory: link-to-link points to link, which
    // points to ../shows/real.lumivane.
    fs::create_symlink("../shows/real.lumivane", desk / "link.lumivane");
    fs::create_symlink("link.lumivane", desk / "link-to-link.lumivane");

    // Saving through the two-link chain must write the real file, so afterwards shows holds only
    // real.lumivane (the temporary file was made and renamed there) and both links are still
    // links.
    ASSERT_TRUE(replace_file_atomically(desk / "link-to-link.lumivane", "new"));
    EXPECT_TRUE(fs::is_symlink(desk / "link.lumivane"));
    EXPECT_TRUE(fs::is_symlink(desk / "link-to-link.lumivane"));
    EXPECT_EQ(read_bytes(shows / "real.lumivane"), "new");
    EXPECT_EQ(mode_of(shows / "real.lumivane"), 0604u);
    EXPECT_EQ(entries(shows), std::vector<std::string>{"real.lumivane"});
    EXPECT_EQ(entries(desk), (std::vector<std::string>{"link-to-link.lumivane", "link.lumivane"}));

    // A link to a file not yet written: the file is created where the link points.
    fs::create_symlink("../shows/later.lumivane", desk / "dangling.lumivane");
    ASSERT_TRUE(replace_file_atomically(desk / "dangling.lumivane", "first"));
    EXPECT_TRUE(fs::is_symlink(desk / "dangling.lumivane"));
    EXPECT_EQ(read_bytes(shows / "later.lumivane"), "first");

    // A link to itself cannot be resolved, so the save fails with ELOOP and writes nothing.
    fs::create_symlink("loop.lumivane", desk / "loop.lumivane");
    const Status looped = replace_file_atomically(desk / "loop.lumivane", "x");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(),
              "could not follow the symbolic link: " + std::generic_category().message(ELOOP));
}

// Outputs get ids 1 to `outputs`; 0 gives a project with no outputs.
Project numbered_project(std::uint64_t outputs) {
    Project project;
    for (std::uint64_t id = 1; id <= outputs; ++id)
        project.outputs.push_back(new_output(id));
    return project;
}

// Kills a child that saves two projects in turn at random moments: whenever it dies, the file holds
// one whole project and at most the one temporary file of the interrupted save exists. The program
// leaves such a file where it is (it never carries the project extension), so the test removes it.
TEST_F(AtomicFileTest, ASaveKilledAtAnyMomentLeavesOneOfTheTwoProjects) {
    constexpr int KILLS = 300;
    // The two documents differ in size (2 outputs against MAX_OUTPUTS), so a file mixing parts of
    // both would equal neither.
    const std::vector<std::string> documents = {format_project(numbered_project(2)),
                                                format_project(numbered_project(MAX_OUTPUTS))};
    const fs::path path = dir_ / "show.lumivane";
    ASSERT_TRUE(replace_file_atomically(path, documents[0]));
    // A fixed seed makes the sequence of kill delays, 0 to 4000 microseconds, the same on every
    // run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int interrupted = 0;

    for (int kill = 0; kill < KILLS; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves the two documents alternately until killed; a failed save ends it with
        // _exit(1), which skips the test framework's exit handlers and shows up below as a
        // non-signalled exit.
        if (child == 0) {
            for (std::size_t i = 0;; ++i) {
                if (!replace_file_atomically(path, documents[i % 2]))
                    ::_exit(1);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own";

        const std::string saved = read_bytes(path);
        ASSERT_TRUE(saved == documents[0] || saved == documents[1]) << "after kill " << kill;
        ASSERT_TRUE(parse_project(saved).ok());
        std::vector<std::string> names = entries(dir_);
        // At most the target plus the one temporary file of the save that was cut short.
        ASSERT_LE(names.size(), 2u);
        for (const std::string& name : names) {
            if (name == "show.lumivane")
                continue;
            // Temporary names must start with ".tmp"; removing each one keeps the next round's
            // count and limit meaningful.
            ASSERT_EQ(name.rfind(".tmp", 0), 0u) << name;
            fs::remove(dir_ / name);
            ++interrupted;
        }
    }
    // Most kills should land inside a save; none at all would mean the test kills too early.
    RecordProperty("interrupted_saves", interrupted);
    EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace lumivane
