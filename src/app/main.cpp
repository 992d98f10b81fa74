// Process entry: opens the console through the framework, with the project file named on the
// command line if any, and reports a failed start.

#include <cstdio>

#include "app/app.h"
#include "framework/framework.h"
#include "windows/command_line.h"
#include "windows/dialogs.h"

int main(int argc, char** argv) {
    using namespace lumivane;
    const auto project_file = project_file_argument(argc, argv);
    Status status = framework::run(console_options(), [&](framework::CreationContext& creation) {
        return create_app(creation, project_file);
    });
    if (status) return 0;
    std::fprintf(stderr, "%s\n", status.error().c_str());
    show_error_box("Lumivane could not start", status.error());
    return 1;
}
