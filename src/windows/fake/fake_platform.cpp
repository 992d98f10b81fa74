/*
 * Replaces a file only in the in-memory files map, or fails with the preset replace_failure text.
 */
#include "windows/fake/fake_platform.h"

namespace lumivane {

Status FakePlatform::replace_file(const std::filesystem::path& target, std::string_view contents) {
    if (replace_failure) return make_error(*replace_failure);
    files[target] = std::string(contents);
    return ok_status();
}

}  // namespace lumivane
