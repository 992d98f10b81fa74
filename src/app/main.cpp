// Process entry: reads the command line, opens the console through the framework and reports a
// failed start.

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "framework/framework.h"
#include "windows/dialogs.h"
#include "windows/terminal.h"

// Print exits with 0 and Refuse with USAGE_EXIT_CODE without opening any window. Otherwise the
// framework runs the console, and a failed start is reported both on standard error and in a
// message box, then exits with 1.
int main(int argc, char** argv) {
    using namespace lumivane;
    // Skips the program's name when there is one; argc of 0 gives an empty argument list.
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine command = parse_command_line(arguments);
    if (command.action == CommandAction::Print) {
        // The terminal is attached before writing, so the text has somewhere to go.
        attach_terminal();
        std::fputs(command.text.c_str(), stdout);
        return 0;
    }
    if (command.action == CommandAction::Refuse) {
        attach_terminal();
        std::fprintf(stderr, "%s\n", command.text.c_str());
        return USAGE_EXIT_CODE;
    }
    Status status = framework::run(console_options(), create_app);
    if (status) return 0;
    std::fprintf(stderr, "%s\n", status.error().c_str());
    show_error_box("Lumivane could not start", status.error());
    return 1;
}
