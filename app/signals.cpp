/*
 * Sets SIGPIPE to be ignored, so a write to a closed pipe or socket fails with an error instead of
 * ending the process.
 */
#include "app/signals.h"

#include <csignal>

void ignore_broken_pipes() {
    signal(SIGPIPE, SIG_IGN);
}
