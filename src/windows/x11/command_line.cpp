#include "windows/command_line.h"

namespace lumivane {

// File names are bytes here: the argument is taken as it is, whatever its encoding.
std::optional<std::filesystem::path> project_file_argument(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '\0') return std::nullopt;
    return std::filesystem::path(argv[1]);
}

}  // namespace lumivane
