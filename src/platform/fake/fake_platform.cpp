#include "platform/fake/fake_platform.h"

#include "platform/atomic_file.h"

namespace lumivane {

Status FakePlatform::replace_file(const std::filesystem::path& target, std::string_view contents) {
    if (replace_failure) return make_error(*replace_failure);
    if (real_files) return replace_file_atomically(target, contents);
    files[target] = std::string(contents);
    return ok_status();
}

}  // namespace lumivane
