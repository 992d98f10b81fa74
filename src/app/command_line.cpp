/*
 * Turns the program's arguments into one action: run (with an optional project file and
 * remote-control settings), print help or version text, or refuse with a reason.
 * parse_command_line walks the arguments once. Each OSC option consumes the argument after it
 * through take_remote_option, and any other argument starting with '-' is refused unless it is
 * help or version. Everything else is collected, at most one leftover is allowed, and it is read
 * as help, version or a project path.
 */
#include "app/command_line.h"

#include <charconv>
#include <exception>
#include <vector>

#include "base/version.h"

namespace lumivane {

namespace {

CommandLine refuse(const std::string& reason) {
    // Every refusal ends with the pointer to --help; the remote settings and project file are left
    // empty.
    return {CommandAction::Refuse, reason + " Try lumivane --help.", {}, {}};
}

// Options are compared on the native characters, so no argument needs converting to be told apart.
bool is_option(const std::filesystem::path& argument) {
    const auto& text = argument.native();
    // A lone "-" is not an option, so it falls through to be taken as a project path.
    return text.size() > 1 && text.front() == '-';
}

bool is(const std::filesystem::path& argument, const char* option) {
    return argument == std::filesystem::path(option);
}

bool is_help(const std::filesystem::path& argument) {
    return is(argument, "--help") || is(argument, "-h");
}

// An unknown option as given; one that is not valid text on this system is not repeated.
std::string shown(const std::filesystem::path& argument) {
    // u8string may throw when the path cannot be converted; the catch turns that into a
    // placeholder instead of failing.
    try {
        const std::u8string text = argument.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        return "(not valid text)";
    }
}

bool is_remote_option(const std::filesystem::path& argument) {
    return is(argument, "--osc-port") || is(argument, "--osc-listen") ||
           is(argument, "--osc-allow") || is(argument, "--osc-projects");
}

}  // namespace

Status take_remote_option(RemoteOptions& remote, const std::filesystem::path& option,
                          const std::filesystem::path& value) {
    // Any remote option switches remote control on; a rejected value makes the caller refuse the
    // whole command anyway.
    remote.enabled = true;
    const std::string text = shown(value);
    if (is(option, "--osc-port")) {
        unsigned port = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), port);
        // The number must use every character: "80x", "0" and "70000" are all refused.
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || port < 1 ||
            port > 65535)
            return make_error("--osc-port needs a number from 1 to 65535, not " + text + ".");
        remote.settings.port = static_cast<std::uint16_t>(port);
    } else if (is(option, "--osc-projects")) {
        // The folder is kept as a path, with no text conversion.
        remote.project_folder = value;
    } else if (!net::is_ipv4_address(text)) {
        return make_error(shown(option) + " needs an IPv4 address such as 127.0.0.1, not " + text +
                          ".");
    } else if (is(option, "--osc-listen")) {
        remote.settings.listen_address = text;
    } else {
        // Repeated --osc-allow options accumulate senders.
        remote.settings.allowed_senders.push_back(text);
    }
    return ok_status();
}

std::string version_text() {
    return "Lumivane " + std::string(LUMIVANE_VERSION);
}

std::string help_text() {
    return "Usage: lumivane [PROJECT | OPTION]\n"
           "Projection mapping and screen warping: shape what each projector shows.\n"
           "PROJECT is a .lumivane project file to open at start-up.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Remote control (OSC over UDP and TCP, off unless one of these is given):\n"
           "      --osc-port N            listen on port N (default 9000)\n"
           "      --osc-listen ADDRESS    listen on this IPv4 address (default 127.0.0.1;\n"
           "                              0.0.0.0 opens it to every network)\n"
           "      --osc-allow ADDRESS     answer only this sender (repeat for more)\n"
           "      --osc-projects FOLDER   allow opening projects from inside FOLDER\n";
}

CommandLine parse_command_line(std::span<const std::filesystem::path> arguments) {
    CommandLine command;
    std::vector<std::filesystem::path> rest;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const auto& argument = arguments[k];
        if (is_remote_option(argument)) {
            if (k + 1 == arguments.size())
                return refuse(shown(argument) + " needs a value.");
            // ++k steps past the value, so it is never examined as an argument itself.
            const Status taken = take_remote_option(command.remote, argument, arguments[++k]);
            if (!taken)
                return refuse(taken.error());
            continue;
        }
        // --help, -h and --version join the leftovers, to be recognised after the loop.
        if (is_option(argument) && !is(argument, "--version") && !is_help(argument))
            return refuse("Unknown option " + shown(argument) + ".");
        rest.push_back(argument);
    }
    // With no leftovers the program runs with defaults plus any remote settings.
    if (rest.empty())
        return command;
    // For example "show.lumivane --version" is refused, since only one leftover is accepted.
    if (rest.size() > 1)
        return refuse("Give one project file or one option at a time.");
    const auto& argument = rest.front();
    if (is_help(argument))
        return {CommandAction::Print, help_text(), {}, {}};
    if (is(argument, "--version"))
        return {CommandAction::Print, version_text() + "\n", {}, {}};
    // Any other leftover is taken as the project file; whether it exists is not checked here.
    command.project_file = argument;
    return command;
}

}  // namespace lumivane
