#include "app/command_line.h"

#include <exception>

#include "base/version.h"

namespace lumivane {

namespace {

CommandLine refuse(const std::string& reason) { return {CommandAction::Refuse, reason + " Try lumivane --help.", {}}; }

// Options are compared on the native characters, so no argument needs converting to be told apart.
bool is_option(const std::filesystem::path& argument) {
    const auto& text = argument.native();
    return text.size() > 1 && text.front() == '-';
}

bool is(const std::filesystem::path& argument, const char* option) { return argument == std::filesystem::path(option); }

bool is_help(const std::filesystem::path& argument) { return is(argument, "--help") || is(argument, "-h"); }

// An unknown option as given; one that is not valid text on this system is not repeated.
std::string shown(const std::filesystem::path& argument) {
    try {
        const std::u8string text = argument.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        return "(not valid text)";
    }
}

}  // namespace

std::string version_text() { return "Lumivane " + std::string(LUMIVANE_VERSION); }

std::string help_text() {
    return "Usage: lumivane [PROJECT | OPTION]\n"
           "Projection mapping and screen warping: shape what each projector shows.\n"
           "PROJECT is a .lumivane project file to open at start-up.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n";
}

CommandLine parse_command_line(std::span<const std::filesystem::path> arguments) {
    for (const auto& argument : arguments)
        if (is_option(argument) && !is(argument, "--version") && !is_help(argument))
            return refuse("Unknown option " + shown(argument) + ".");
    if (arguments.empty()) return {};
    if (arguments.size() > 1) return refuse("Give one project file or one option at a time.");
    const auto& argument = arguments.front();
    if (is_help(argument)) return {CommandAction::Print, help_text(), {}};
    if (is(argument, "--version")) return {CommandAction::Print, version_text() + "\n", {}};
    return {CommandAction::Run, {}, argument};
}

}  // namespace lumivane
