// The command line: what each set of arguments makes the program do.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "base/version.h"

namespace lumivane {
namespace {

// Builds each argument as a std::filesystem::path from its text, since parse_command_line takes
// paths rather than strings.
CommandLine parse(std::vector<std::string_view> texts) {
    std::vector<std::filesystem::path> arguments(texts.begin(), texts.end());
    return parse_command_line(arguments);
}

TEST(CommandLine, NoArgumentsOpensTheConsoleAndOneFileOpensItThere) {
    CommandLine command = parse({});
    EXPECT_EQ(command.action, CommandAction::Run);
    EXPECT_TRUE(command.text.empty());
    EXPECT_FALSE(command.project_file);

    // "-" and a path with a space are each taken as a project file name, not as an option or as
    // two arguments.
    for (std::string_view file : {"show.lumivane", "stage.txt", "-", "/shows/left wall.lumivane"}) {
        command = parse({file});
        EXPECT_EQ(command.action, CommandAction::Run) << file;
        EXPECT_EQ(command.project_file, std::filesystem::path(file));
    }
}

TEST(CommandLine, VersionAndHelpPrintOneText) {
    EXPECT_EQ(parse({"--version"}).action, CommandAction::Print);
    // The version text is the program name, a space, the build's version and a closing newline,
    // e.g. "Lumivane 1.2.3\n" for version 1.2.3.
    EXPECT_EQ(parse({"--version"}).text, "Lumivane " + std::string(LUMIVANE_VERSION) + "\n");
    // Both spellings must give the very same help text.
    for (std::string_view help : {"--help", "-h"}) {
        CommandLine command = parse({help});
        EXPECT_EQ(command.action, CommandAction::Print) << help;
        EXPECT_EQ(command.text, help_text()) << help;
    }
    // The help text must name the --version option and end in a newline, as the version text does.
    EXPECT_TRUE(help_text().starts_with("Usage: lumivane"));
    EXPECT_NE(help_text().find("--version"), std::string::npos);
    EXPECT_EQ(help_text().back(), '\n');
}

TEST(CommandLine, VersionComesFromTheBuild) {
    // "major.minor.patch", three numbers.
    std::string_view version = LUMIVANE_VERSION;
    // Counts the dots while every other character must be a digit, so "1.10.0" passes with two
    // dots and "1.10" fails with one.
    int dots = 0;
    for (char c : version) {
        if (c == '.')
            ++dots;
        else
            EXPECT_TRUE(c >= '0' && c <= '9') << version;
    }
    EXPECT_EQ(dots, 2) << version;
}

TEST(CommandLine, RefusesWhatItDoesNotKnowWithOneLineNamingIt) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string reason;
    };
    // A known option does not shield a later unknown one: {"--version", "--fullscreen"} names
    // --fullscreen. Two valid arguments together are refused as well, whether they are options,
    // files or an option followed by anything.
    const std::vector<Case> cases = {
        {{"--verbose"}, "Unknown option --verbose. Try lumivane --help."},
        {{"-v"}, "Unknown option -v. Try lumivane --help."},
        {{"--version", "--fullscreen"}, "Unknown option --fullscreen. Try lumivane --help."},
        {{"--version", "--help"},
         "Give one project file or one option at a time. Try lumivane --help."},
        {{"a.lumivane", "b.lumivane"},
         "Give one project file or one option at a time. Try lumivane --help."},
        {{"--help", "extra"},
         "Give one project file or one option at a time. Try lumivane --help."},
    };
    for (const Case& c : cases) {
        CommandLine command = parse(c.arguments);
        EXPECT_EQ(command.action, CommandAction::Refuse) << c.reason;
        EXPECT_EQ(command.text, c.reason);
        // Refusal texts are single lines with no trailing newline, unlike the printed version and
        // help texts.
        EXPECT_EQ(command.text.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

TEST(CommandLine, RemoteControlIsOffUnlessAnOscOptionTurnsItOn) {
    EXPECT_FALSE(parse({}).remote.enabled);
    EXPECT_FALSE(parse({"show.lumivane"}).remote.enabled);

    // Options may come before or after the project file, and a repeated --osc-allow adds each
    // address in the order given.
    const CommandLine command =
        parse({"--osc-port", "7000", "show.lumivane", "--osc-listen", "0.0.0.0", "--osc-allow",
               "10.0.0.5", "--osc-allow", "10.0.0.6", "--osc-projects", "/shows"});
    EXPECT_EQ(command.action, CommandAction::Run);
    EXPECT_EQ(command.project_file, std::filesystem::path("show.lumivane"));
    EXPECT_TRUE(command.remote.enabled);
    EXPECT_EQ(command.remote.settings.port, 7000);
    EXPECT_EQ(command.remote.settings.listen_address, "0.0.0.0");
    EXPECT_EQ(command.remote.settings.allowed_senders,
              (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
    EXPECT_EQ(command.remote.project_folder, std::filesystem::path("/shows"));

    const CommandLine defaults = parse({"--osc-projects", "/shows"});
    EXPECT_TRUE(defaults.remote.enabled);
    EXPECT_EQ(defaults.remote.settings.listen_address, "127.0.0.1");
    EXPECT_EQ(defaults.remote.settings.port, DEFAULT_OSC_PORT);
}

TEST(CommandLine, RefusesRemoteOptionValuesItCannotTake) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string reason;
    };
    // A missing value is refused before any range check. The port must be a whole number from 1 to
    // 65535, so a trailing letter ("90a") is refused rather than read as 90. Addresses must be
    // dotted IPv4, so a host name or an octet above 255 is refused.
    const std::vector<Case> cases = {
        {{"--osc-port"}, "--osc-port needs a value. Try lumivane --help."},
        {{"--osc-port", "0"},
         "--osc-port needs a number from 1 to 65535, not 0. Try lumivane --help."},
        {{"--osc-port", "70000"},
         "--osc-port needs a number from 1 to 65535, not 70000. Try lumivane --help."},
        {{"--osc-port", "90a"},
         "--osc-port needs a number from 1 to 65535, not 90a. Try lumivane --help."},
        {{"--osc-listen", "localhost"},
         "--osc-listen needs an IPv4 address such as 127.0.0.1, not localhost. Try lumivane "
         "--help."},
        {{"--osc-allow", "10.0.0.256"},
         "--osc-allow needs an IPv4 address such as 127.0.0.1, not 10.0.0.256. Try lumivane "
         "--help."},
    };
    for (const Case& c : cases) {
        const CommandLine command = parse(c.arguments);
        EXPECT_EQ(command.action, CommandAction::Refuse) << c.reason;
        EXPECT_EQ(command.text, c.reason);
    }
}

}  // namespace
}  // namespace lumivane
