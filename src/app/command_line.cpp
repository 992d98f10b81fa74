#include "app/command_line.h"

#include "base/version.h"

namespace lumivane {

namespace {

CommandLine refuse(const std::string& reason) {
    return {CommandAction::Refuse, reason + " Try lumivane --help."};
}

bool is_option(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

bool is_help(std::string_view option) {
    return option == "--help" || option == "-h";
}

}  // namespace

std::string version_text() {
    return "Lumivane " + std::string(LUMIVANE_VERSION);
}

std::string help_text() {
    return "Usage: lumivane [OPTION]\n"
           "Projection mapping and screen warping: shape what each projector shows.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n";
}

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
    for (std::string_view argument : arguments) {
        if (!is_option(argument))
            return refuse("Unexpected argument \"" + std::string(argument) + "\".");
        if (argument != "--version" && !is_help(argument))
            return refuse("Unknown option " + std::string(argument) + ".");
    }
    if (arguments.empty())
        return {};
    if (arguments.size() > 1)
        return refuse("Give one option at a time.");
    if (is_help(arguments.front()))
        return {CommandAction::Print, help_text()};
    return {CommandAction::Print, version_text() + "\n"};
}

}  // namespace lumivane
