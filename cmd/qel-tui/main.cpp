// qel-tui: terminal client for the Reticulum network.
#include <string_view>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "cli/commands.h"
#include "cli/crash.h"
#include "cli/output.h"
#include "cli/usage.h"

int main(int argc, char** argv) {
    crash_install();
    assertion_hook_set(crash_assertion_hook);

    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    std::string error = parse_args(args, false, options);
    if (!error.empty()) {
        write_stderr("qel-tui: " + error + "\n");
        print_usage();
        options_destroy(options);
        crash_noop();
        _exit(EXIT_USAGE);
    }

    int code = EXIT_OK;
    {
        Config config = config_default();
        apply_options(config, options);
        bool handled = false;
        code = run_commands(config, options, handled);
        // The application builds its own configuration; this one serves the
        // one-shot commands only.
        config_destroy_strings(config);
        if (!handled) code = app_run(&options);
    }
    options_destroy(options);
    crash_noop();
    _exit(code);
}
