#include "platform/fake/fake_platform.h"

#include <system_error>
#include <vector>

#include "platform/atomic_file.h"

namespace lumivane {
namespace {

// The failure `fault` makes of an in-memory save, if any; `replacing` when the file exists.
std::optional<std::string> injected_save_failure(const SaveFault& fault, bool replacing) {
    if (!fault)
        return std::nullopt;
    // The calls of a real save, in order; only a replaced file has permissions to keep.
    std::vector<SaveCall> calls = {SaveCall::Create, SaveCall::Write, SaveCall::Flush,
                                   SaveCall::Close, SaveCall::Rename};
    if (replacing)
        calls.insert(calls.begin() + 1, SaveCall::KeepPermissions);
    for (const SaveCall call : calls) {
        if (const int error = fault(call); error != 0)
            return save_failure_text(call, std::generic_category().message(error));
    }
    return std::nullopt;
}

}  // namespace

Status FakePlatform::replace_file(const std::filesystem::path& target, std::string_view contents) {
    if (replace_failure)
        return make_error(*replace_failure);
    if (real_files)
        return replace_file_atomically(target, contents, save_fault);
    if (const std::optional<std::string> failure =
            injected_save_failure(save_fault, files.contains(target)))
        return make_error(*failure);
    files[target] = std::string(contents);
    return ok_status();
}

std::unique_ptr<TerminationWatch> FakePlatform::watch_termination(Waker wake) {
    auto watch = std::make_unique<ScriptedTermination>(std::move(wake));
    termination = watch.get();
    return watch;
}

Result<std::filesystem::path> FakePlatform::state_folder() {
    if (state_directory.empty())
        return make_error("No state folder in this test.");
    return state_directory;
}

}  // namespace lumivane
