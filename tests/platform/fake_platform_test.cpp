// The fake's services checked by the same contracts as the real back ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "file_replacement_contract.h"
#include "platform/fake/fake_platform.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::FileReplacementContract;

// The fake's files live in memory; they have no attributes to keep.
class FakeReplacement final : public testing::ReplacementUnderTest {
  public:
    Status replace(const fs::path& target, std::string_view contents,
                   const SaveFault& fault) override {
        platform_.save_fault = fault;
        return platform_.replace_file(target, contents);
    }
    std::optional<std::string> contents(const fs::path& file) override {
        const auto found = platform_.files.find(file);
        if (found == platform_.files.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<std::string> names_in(const fs::path& folder) override {
        std::vector<std::string> names;
        for (const auto& [path, bytes] : platform_.files) {
            if (path.parent_path() == folder)
                names.push_back(path.filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    int disk_full() const override { return ENOSPC; }
    std::string reason(int error) const override { return std::generic_category().message(error); }
    void mark(const fs::path&) override {}
    std::string attributes(const fs::path&) override { return {}; }
    std::vector<SaveCall> calls_after_failure(SaveCall) const override { return {}; }

  private:
    FakePlatform platform_;
};

INSTANTIATE_TEST_SUITE_P(Fake, FileReplacementContract,
                         ::testing::Values(testing::ReplacementBackend{
                             "fake", [] {
                                 return std::unique_ptr<testing::ReplacementUnderTest>(
                                     std::make_unique<FakeReplacement>());
                             }}));

}  // namespace
}  // namespace lumivane
