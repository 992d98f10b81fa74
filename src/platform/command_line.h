#pragma once
// The program's arguments as the system holds them.

#include <filesystem>
#include <vector>

namespace lumivane {

// The arguments after the program's name, each as a path so that any file name survives. On
// Windows they are split from the process's UTF-16 command line (argv is in the ANSI code page,
// which cannot hold every name); elsewhere `argv` serves as it is.
std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv);

}  // namespace lumivane
