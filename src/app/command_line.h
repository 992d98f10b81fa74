#pragma once
// What the program does with its command-line arguments, decided before any window opens.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumivane {

// `Run` opens the console (with `project_file` opened as Open would, when given); `Print` writes
// `text` to standard output and exits with success; `Refuse` writes `text` (one line) to standard
// error and exits with failure.
enum class CommandAction { Run, Print, Refuse };

struct CommandLine {
    CommandAction action = CommandAction::Run;
    std::string text;
    std::optional<std::filesystem::path> project_file;
};

// Exit code for an argument the program does not understand (the usual usage-error code).
inline constexpr int USAGE_EXIT_CODE = 2;

// The program's name and version, "Lumivane 0.1.5".
std::string version_text();

// The text of --help: usage, what the program is, and its options (several lines).
std::string help_text();

// Reads the arguments after the program's name: none runs the console; one that is not an option
// names a project file to open; --version and --help (also -h) print; anything else is refused with
// a one-line reason that names the argument.
CommandLine parse_command_line(std::span<const std::filesystem::path> arguments);

}  // namespace lumivane
