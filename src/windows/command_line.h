#pragma once
// The program's command line: `lumivane [PROJECT]`.

#include <filesystem>
#include <optional>

namespace lumivane {

// The project file named by the first argument, if any. On Windows it is read from the
// process's UTF-16 command line, so that every file name survives; `argc` and `argv` serve
// elsewhere.
std::optional<std::filesystem::path> project_file_argument(int argc, char** argv);

}  // namespace lumivane
