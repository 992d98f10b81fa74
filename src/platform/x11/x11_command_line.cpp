#include "platform/command_line.h"

namespace lumivane {

// File names are bytes here: each argument is taken as it is, whatever its encoding.
std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv) {
    std::vector<std::filesystem::path> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace lumivane
