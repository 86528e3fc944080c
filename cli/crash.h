// The crash reporter: a short report on standard error for fatal signals and
// failed assertions, then the process ends as the signal or trap would end it.
#pragma once

#include <string_view>

#include "cli/check.h"

// Runs first on a fatal signal or a failed assertion, before the report, so
// that a program can put things right that must not outlive it (the client
// restores the terminal). It must be async-signal-safe; null for none.
using Crash_Hook = void (*)();
void crash_set_hook(Crash_Hook hook);

// Sets up the alternate signal stack and the handlers. Called first by both
// programs.
void crash_install();
// SIGSEGV, SIGABRT, SIGILL, SIGFPE and SIGBUS, handled on the alternate
// stack so that a stack overflow is reported too.
void crash_install_handlers();
void crash_on_signal(int signal_number);
// The assertion hook: writes the assertion report and the hint, then traps,
// which is reported once more as SIGILL.
[[noreturn]] void crash_assertion_hook(std::string_view kind, std::string_view message,
                                       const Source_Position& where);
void crash_write_assertion_report(std::string_view kind, std::string_view message,
                                  const Source_Position& where);
void crash_write_env_line(std::string_view name, const char* value);
void crash_write_hint();
// Called just before exit; the handlers stay installed.
void crash_noop();
