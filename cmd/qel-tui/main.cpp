// qel-tui: terminal client for the Reticulum network.
#include "app/app.h"
#include "cli/program.h"

namespace {

// The application builds its own configuration and reads the configuration
// file; the one built at start-up serves the one-shot commands only.
int client_main(const Config&, const Options& options) {
    return app_run(&options);
}

} // namespace

int main(int argc, char** argv) {
    program_main(argc, argv, false, client_main);
}
