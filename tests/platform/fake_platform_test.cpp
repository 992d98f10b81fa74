// The fake's services checked by the same contracts as the real back ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "file_replacement_contract.h"
#include "hotkeys_contract.h"
#include "platform/fake/fake_platform.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using testing::FileReplacementContract;
using testing::HotkeysContract;

// The fake's files live in memory; they have no attributes to keep.
class FakeReplacement final : public testing::ReplacementUnderTest {
  public:
    Status replace(const fs::path& target, std::string_view contents,
                   const SaveFault& fault) override {
        // The fault is stored on the platform before saving, so this save consults it; every call
        // overwrites it, so a later call with an empty fault clears the one before.
        platform_.save_fault = fault;
        return platform_.replace_file(target, contents);
    }
    std::optional<std::string> contents(const fs::path& file) override {
        // The lookup is by exact path key, so the contract must read back with the same path it
        // saved to.
        const auto found = platform_.files.find(file);
        if (found == platform_.files.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<std::string> names_in(const fs::path& folder) override {
        std::vector<std::string> names;
        // Only direct children count: a file is kept when its parent path equals `folder` exactly.
        for (const auto& [path, bytes] : platform_.files) {
            if (path.parent_path() == folder)
                names.push_back(path.filename().string());
        }
        // Sorted here because the contract promises sorted names, whatever order the files
        // container iterates in.
        std::sort(names.begin(), names.end());
        return names;
    }
    // ENOSPC is the disk-full code; `reason` gives the generic category's text for it, which the
    // contract appends to every expected failure message.
    int disk_full() const override { return ENOSPC; }
    std::string reason(int error) const override { return std::generic_category().message(error); }
    // Having no attributes, `mark` does nothing and `attributes` is always empty, so the
    // contract's attribute checks compare empty with empty.
    void mark(const fs::path&) override {}
    std::string attributes(const fs::path&) override { return {}; }
    // An empty list means the fake's save must ask for nothing after the failing call, so that
    // call must be the last one asked.
    std::vector<SaveCall> calls_after_failure(SaveCall) const override { return {}; }

  private:
    FakePlatform platform_;
};

// SetUp calls this lambda for each test, so every test gets a new FakeReplacement and with it a
// new, empty FakePlatform.
INSTANTIATE_TEST_SUITE_P(Fake, FileReplacementContract,
                         ::testing::Values(testing::ReplacementBackend{
                             "fake", [] {
                                 // The explicit conversion to the base pointer matches the result
                                 // type of the `start` function.
                                 return std::unique_ptr<testing::ReplacementUnderTest>(
                                     std::make_unique<FakeReplacement>());
                             }}));

// The fake's shortcuts are registered with the fake system at once and pressed through it.
class FakeKeyboard final : public testing::HotkeysUnderTest {
  public:
    // Always ready, since there is no outside system to start.
    bool ready() const override { return true; }
    std::unique_ptr<HotkeyListener> start(Waker wake) override {
        // Every listener started here shares the one register, so a second listener finds the
        // shortcuts the first holds.
        return std::make_unique<FakeHotkeys>(std::move(wake), shortcuts_);
    }
    void press(const std::string& combination) override { shortcuts_->press(combination); }
    // Free means the register has no holders left, which requires a destroyed listener to have
    // removed itself.
    bool shortcuts_free() override { return shortcuts_->holders.empty(); }

  private:
    // Created once per FakeKeyboard and shared with every FakeHotkeys it starts.
    std::shared_ptr<FakeShortcutRegister> shortcuts_ = std::make_shared<FakeShortcutRegister>();
};

INSTANTIATE_TEST_SUITE_P(Fake, HotkeysContract,
                         ::testing::Values(testing::HotkeysBackend{
                             "fake", [] {
                                 return std::unique_ptr<testing::HotkeysUnderTest>(
                                     std::make_unique<FakeKeyboard>());
                             }}));

}  // namespace
}  // namespace lumivane
