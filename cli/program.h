// The start-up both programs share: crash reporter, command line, one-shot
// commands, then the program's own main mode.
#pragma once

#include "cli/options.h"
#include "store/config.h"

// Runs the program's main mode with the default configuration and the
// command-line paths; returns its exit status.
using Main_Mode = int (*)(const Config& config, const Options& options);

// Never returns: ends with an immediate exit, no exit-time handlers.
[[noreturn]] void program_main(int argc, char** argv, bool listener, Main_Mode main_mode);
