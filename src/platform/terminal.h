#pragma once
// The terminal the program was started from, for the few texts written before any window opens.

namespace lumivane {

// Makes standard output and standard error reach the terminal that started the program. A
// Windows GUI program has none of its own: it borrows its parent's console when the streams
// are not already redirected. Elsewhere the inherited streams already are the terminal.
// Does nothing when there is no such terminal.
void attach_terminal();

}  // namespace lumivane
