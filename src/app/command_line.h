#pragma once
// What the program does with its command-line arguments, decided before any window opens.

#include <span>
#include <string>
#include <string_view>

namespace lumivane {

// `Run` opens the console; `Print` writes `text` to standard output and exits with success;
// `Refuse` writes `text` (one line) to standard error and exits with failure.
enum class CommandAction { Run, Print, Refuse };

struct CommandLine {
    CommandAction action = CommandAction::Run;
    std::string text;
};

// Exit code for an argument the program does not understand (the usual usage-error code).
inline constexpr int USAGE_EXIT_CODE = 2;

// The program's name and version, "Lumivane 0.1.5".
std::string version_text();

// The text of --help: usage, what the program is, and its options (several lines).
std::string help_text();

// Reads the arguments after the program's name: none runs the console; --version and --help
// (also -h) print; anything else is refused with a one-line reason that names the argument.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

}  // namespace lumivane
