// Process entry: reads the command line, opens the console through the framework (with the
// project file named on the command line, if any) and reports a failed start.

#include <cstdio>

#include "console/create_app.h"
#include "app/command_line.h"
#include "framework/framework.h"
#include "platform/command_line.h"
#include "platform/dialogs.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    using namespace lumivane;
    const CommandLine command = parse_command_line(command_line_arguments(argc, argv));
    if (command.action == CommandAction::Print) {
        attach_terminal();
        std::fputs(command.text.c_str(), stdout);
        return 0;
    }
    if (command.action == CommandAction::Refuse) {
        attach_terminal();
        std::fprintf(stderr, "%s\n", command.text.c_str());
        return USAGE_EXIT_CODE;
    }
    Status status = framework::run(console_options(), [&](framework::CreationContext& creation) {
        return create_app(creation, command.project_file, command.remote);
    });
    if (status)
        return 0;
    std::fprintf(stderr, "%s\n", status.error().c_str());
    show_error_box("Lumivane could not start", status.error());
    return 1;
}
