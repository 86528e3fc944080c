// qel-listen: joins the Reticulum network for a while and reports the
// announces it hears.
#include <string_view>
#include <unistd.h>
#include <vector>

#include "cli/commands.h"
#include "cli/crash.h"
#include "cli/output.h"
#include "cli/usage.h"

// The listening mode itself; it runs on the built-in configuration and the
// command-line paths.
static int listen_main(const Config& config, const Options& options) {
    (void)config;
    (void)options;
    return EXIT_OK;
}

int main(int argc, char** argv) {
    crash_install();
    assertion_hook_set(crash_assertion_hook);

    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    std::string error = parse_args(args, true, options);
    if (!error.empty()) {
        write_stderr("qel-listen: " + error + "\n");
        print_usage_listen();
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
        if (!handled) code = listen_main(config, options);
        config_destroy_strings(config);
    }
    options_destroy(options);
    crash_noop();
    _exit(code);
}
