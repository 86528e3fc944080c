// The one-shot commands: help, version, the paths listing and the resets.
#pragma once

#include "cli/options.h"
#include "store/config.h"

// Runs the one-shot command the options ask for. Sets `handled` when one ran
// (the caller then exits with the result); otherwise returns EXIT_OK and the
// caller starts its main mode.
int run_commands(const Config& config, const Options& options, bool& handled);
// The ten-line paths listing on standard output.
void print_paths(const Config& config);
