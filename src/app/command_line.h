#pragma once
// What the program does with its command-line arguments, decided before any window opens.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/remote_control.h"

namespace lumivane {

// `Run` opens the console (with `project_file` opened as Open would, when given); `Print` writes
// `text` to standard output and exits with success; `Refuse` writes `text` (one line) to standard
// error and exits with failure. Any --osc option turns remote control on with `remote`.
enum class CommandAction { Run, Print, Refuse };

struct CommandLine {
    CommandAction action = CommandAction::Run;
    std::string text;
    std::optional<std::filesystem::path> project_file;
    RemoteOptions remote;
};

// Exit code for an argument the program does not understand (the usual usage-error code).
inline constexpr int USAGE_EXIT_CODE = 2;

// The program's name and version, "Lumivane 0.1.5".
std::string version_text();

// The text of --help: usage, what the program is, and its options (several lines).
std::string help_text();

// Takes one remote-control option (--osc-port, --osc-listen, --osc-allow or --osc-projects) and
// its value into `remote`, turning it on; a value it cannot take gives a one-line reason.
Status take_remote_option(RemoteOptions& remote, const std::filesystem::path& option,
                          const std::filesystem::path& value);

// Reads the arguments after the program's name: none runs the console; one that is not an option
// names a project file to open; --version and --help (also -h) print; --osc-port N, --osc-listen
// ADDRESS, --osc-allow ADDRESS (repeatable) and --osc-projects FOLDER set up remote control;
// anything else, or a value they cannot take, is refused with a one-line reason that names the
// argument.
CommandLine parse_command_line(std::span<const std::filesystem::path> arguments);

}  // namespace lumivane
