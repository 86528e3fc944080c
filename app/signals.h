// Signals of the client: a kill from outside ends the loop in order, and a
// broken pipe never ends the process.
#pragma once

void ignore_broken_pipes();
// SIGINT raises a flag that the tick turns into the terminal's quit.
void quit_on_interrupt_install();
void quit_on_interrupt_restore();
bool interrupt_requested();
