// Process entry: opens the console through the framework and reports a failed start.

#include <cstdio>

#include "app/app.h"
#include "framework/framework.h"
#include "windows/dialogs.h"

int main() {
    using namespace lumivane;
    Status status = framework::run(console_options(), create_app);
    if (status) return 0;
    std::fprintf(stderr, "%s\n", status.error().c_str());
    show_error_box("Lumivane could not start", status.error());
    return 1;
}
