// Signals of the interactive client: a kill or a closed window ends the loop
// in order, and a broken pipe never ends the process.
#pragma once

#include "ui/terminal.h"

void ignore_broken_pipes();
// SIGTERM, SIGHUP and SIGINT set the terminal's quit flag.
void install_quit_signals(Terminal& terminal);
void remove_quit_signals();
