// The client application's entry.
#pragma once

#include "cli/options.h"

// Runs the client in the mode the options ask for and returns the exit
// status; a null record counts as one without the daemon flag. The record
// stays the caller's.
int app_run(const Options* options);
