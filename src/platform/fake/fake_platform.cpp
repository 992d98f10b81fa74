#include "platform/fake/fake_platform.h"

#include "platform/atomic_file.h"

namespace lumivane {

Status FakePlatform::replace_file(const std::filesystem::path& target, std::string_view contents) {
    if (replace_failure)
        return make_error(*replace_failure);
    if (real_files)
        return replace_file_atomically(target, contents);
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
