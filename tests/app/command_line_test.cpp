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

CommandLine parse(std::vector<std::string_view> texts) {
    std::vector<std::filesystem::path> arguments(texts.begin(), texts.end());
    return parse_command_line(arguments);
}

TEST(CommandLine, NoArgumentsOpensTheConsoleAndOneFileOpensItThere) {
    CommandLine command = parse({});
    EXPECT_EQ(command.action, CommandAction::Run);
    EXPECT_TRUE(command.text.empty());
    EXPECT_FALSE(command.project_file);

    for (std::string_view file : {"show.lumivane", "stage.txt", "-", "/shows/left wall.lumivane"}) {
        command = parse({file});
        EXPECT_EQ(command.action, CommandAction::Run) << file;
        EXPECT_EQ(command.project_file, std::filesystem::path(file));
    }
}

TEST(CommandLine, VersionAndHelpPrintOneText) {
    EXPECT_EQ(parse({"--version"}).action, CommandAction::Print);
    EXPECT_EQ(parse({"--version"}).text, "Lumivane " + std::string(LUMIVANE_VERSION) + "\n");
    for (std::string_view help : {"--help", "-h"}) {
        CommandLine command = parse({help});
        EXPECT_EQ(command.action, CommandAction::Print) << help;
        EXPECT_EQ(command.text, help_text()) << help;
    }
    EXPECT_TRUE(help_text().starts_with("Usage: lumivane"));
    EXPECT_NE(help_text().find("--version"), std::string::npos);
    EXPECT_EQ(help_text().back(), '\n');
}

TEST(CommandLine, VersionComesFromTheBuild) {
    // "major.minor.patch", three numbers.
    std::string_view version = LUMIVANE_VERSION;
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
    const std::vector<Case> cases = {
        {{"--verbose"}, "Unknown option --verbose. Try lumivane --help."},
        {{"-v"}, "Unknown option -v. Try lumivane --help."},
        {{"--version", "--fullscreen"}, "Unknown option --fullscreen. Try lumivane --help."},
        {{"--version", "--help"}, "Give one project file or one option at a time. Try lumivane --help."},
        {{"a.lumivane", "b.lumivane"}, "Give one project file or one option at a time. Try lumivane --help."},
        {{"--help", "extra"}, "Give one project file or one option at a time. Try lumivane --help."},
    };
    for (const Case& c : cases) {
        CommandLine command = parse(c.arguments);
        EXPECT_EQ(command.action, CommandAction::Refuse) << c.reason;
        EXPECT_EQ(command.text, c.reason);
        EXPECT_EQ(command.text.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace lumivane
