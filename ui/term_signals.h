// What happens to an open terminal when the process is told to stop or is
// about to die: it must never be left raw.
#pragma once

#include <termios.h>

// SIGTERM, SIGHUP and SIGINT only raise a flag while the terminal is open; the event
// loop sees it and ends, and the caller's orderly close runs.
void term_stop_signals_install();
// Puts back the handlers that were there before the install.
void term_stop_signals_restore();
bool term_stop_signalled();

// Remembers the attributes to restore if the process dies while raw.
void term_emergency_arm(const struct termios& saved_mode);
void term_emergency_disarm();
// Async-signal-safe: when a terminal is raw, writes the fixed tear-down
// (attributes reset, mouse off, cursor shown, alternate screen left) and
// restores the saved attributes; does nothing otherwise, or the second
// time. Meant for the crash reporter's hook.
void term_emergency_restore();
