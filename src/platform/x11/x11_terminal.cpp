// On Linux a program inherits its terminal's streams as they are: nothing to attach.

#include "platform/terminal.h"

namespace lumivane {

void attach_terminal() {}

}  // namespace lumivane
