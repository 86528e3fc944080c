#include "app/app.h"

#include "cli/output.h"

int app_run(const Options* options) {
    (void)options;
    // The interactive client and the daemon are not built yet; report what a
    // failed start reports.
    write_stderr("qel-tui: failed to start UI\n");
    return EXIT_FAILURE;
}
