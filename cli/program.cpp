#include "cli/program.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "cli/check.h"
#include "cli/commands.h"
#include "cli/constants.h"
#include "cli/crash.h"
#include "cli/output.h"
#include "cli/usage.h"

void program_main(int argc, char** argv, bool listener, Main_Mode main_mode) {
    // Before anything opens a file, which would otherwise take the place of a
    // closed standard stream.
    standard_streams_hold();
    ignore_broken_pipes();
    crash_install();
    assertion_hook_set(crash_assertion_hook);

    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    std::string error = parse_args(args, listener, options);
    if (!error.empty()) {
        write_stderr(std::string(listener ? "qel-listen: " : "qel-tui: ") + error + "\n");
        if (listener)
            print_usage_listen();
        else
            print_usage();
        options_destroy(options);
        crash_noop();
        std::fflush(nullptr);
        _exit(EXIT_USAGE);
    }

    int code = EXIT_OK;
    {
        Config config = config_default();
        apply_options(config, options);
        bool handled = false;
        code = run_commands(config, options, handled);
        // A one-shot command is its output: one that was not written failed.
        if (handled) code = exit_code_after_output(code, listener ? "qel-listen" : "qel-tui");
        if (!handled) code = main_mode(config, options);
        config_destroy_strings(config);
    }
    options_destroy(options);
    crash_noop();
    // _exit skips stdio's buffers; what the library printed still goes out.
    std::fflush(nullptr);
    _exit(code);
}
