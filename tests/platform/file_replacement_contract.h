#pragma once
// What every back end's atomic file replacement must do alike, checked against each one: the
// in-memory files of the fake the App tests run on, POSIX on Linux and Win32 under Wine. A back
// end's test file gives a ReplacementUnderTest and instantiates the suite:
//   INSTANTIATE_TEST_SUITE_P(Posix, FileReplacementContract,
//                            ::testing::Values(ReplacementBackend{"POSIX", start_posix}));

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/atomic_file.h"

namespace lumivane::testing {

class ReplacementUnderTest {
  public:
    virtual ~ReplacementUnderTest() = default;
    // Replaces `target` as the program saves through this back end; each call `fault` names
    // fails with the error code it returns.
    virtual Status replace(const std::filesystem::path& target, std::string_view contents,
                           const SaveFault& fault) = 0;
    // The file's bytes; nothing when there is no such file.
    virtual std::optional<std::string> contents(const std::filesystem::path& file) = 0;
    // The names of the files in `folder`, sorted.
    virtual std::vector<std::string> names_in(const std::filesystem::path& folder) = 0;
    // An error code meaning the storage is full, and the system's text for it.
    virtual int disk_full() const = 0;
    virtual std::string reason(int error) const = 0;
    // Gives the file attributes a save must keep (a mode, a hidden flag); `attributes` reads
    // them back as text.
    virtual void mark(const std::filesystem::path& file) = 0;
    virtual std::string attributes(const std::filesystem::path& file) = 0;
    // The save calls this back end still asks for after `failed` failed, in order (releasing the
    // temporary file, where that goes through the same seam).
    virtual std::vector<SaveCall> calls_after_failure(SaveCall failed) const = 0;
};

// A back end's name and how to start its ReplacementUnderTest.
struct ReplacementBackend {
    const char* name;
    std::function<std::unique_ptr<ReplacementUnderTest>()> start;
    friend void PrintTo(const ReplacementBackend& backend, std::ostream* out) {
        *out << backend.name;
    }
};

// Each test gets a new, empty folder of its own on disk.
class FileReplacementContract : public ::testing::TestWithParam<ReplacementBackend> {
  protected:
    void SetUp() override;
    void TearDown() override;

    Status replace(const std::filesystem::path& target, std::string_view contents,
                   const SaveFault& fault = {}) {
        return under_test->replace(target, contents, fault);
    }

    std::unique_ptr<ReplacementUnderTest> under_test;
    std::filesystem::path folder;
};

}  // namespace lumivane::testing
