#include "cli/commands.h"

#include "cli/daemon.h"
#include "cli/data_dir_lock.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "cli/version.h"

static void paths_line(std::string& out, std::string_view label, std::string_view value) {
    // Labels are left-aligned in a field of 14 characters.
    out += label;
    out.append(label.size() < 14 ? 14 - label.size() : 0, ' ');
    out += value;
    out += '\n';
}

void print_paths(const Config& config) {
    std::string out;
    paths_line(out, "app", APP_NAME);
    paths_line(out, "version", version_long());
    paths_line(out, "home", config.home);
    paths_line(out, "data_dir", config.data_dir);
    paths_line(out, "config", config.config_path);
    paths_line(out, "identity", config.identity_path);
    paths_line(out, "conversations", conversations_dir(config));
    paths_line(out, "download_dir", config_download_dir(config));
    paths_line(out, "rns_config", config.rns_config);
    paths_line(out, "librns_log", config.data_dir + "/librns.log");
    write_stdout(out);
}

static bool reset_config(const Options& options) {
    Config fresh = config_default();
    config_apply_cli_overrides(fresh, options.data_dir, options.config_path, options.rns_config);
    // Only a path the user gave is written: a found one is looked for again at each start.
    fresh.rns_config_saved = config_given_path_to_save(options.rns_config);
    bool written = false;
    std::string problem;
    if (!config_ensure_data_dir(fresh))
        write_stderr("failed to create data dir\n");
    else if (!config_save(fresh, &problem))
        write_stderr("failed to reset config\n");
    else
        written = true;
    if (written) write_stdout("config rewritten " + fresh.config_path + "\n");
    // The configuration was written, the Reticulum file beside it was not:
    // its local_hops_delta may now say otherwise, so the reset fails.
    if (!problem.empty())
        write_stderr("Reticulum file not written: " + problem + "; local_hops_delta not updated\n");
    config_destroy_strings(fresh);
    return written && problem.empty();
}

int run_commands(const Config& config, const Options& options, bool& handled) {
    handled = true;
    if (options.help) {
        if (options.listener)
            print_usage_listen();
        else
            print_usage();
        return EXIT_OK;
    }
    if (options.version) {
        print_version();
        return EXIT_OK;
    }
    if (options.paths) {
        print_paths(config);
        return EXIT_OK;
    }

    handled = false;
    if (!options.reset_conversations && !options.reset_identity && !options.reset_config)
        return EXIT_OK;
    handled = true;
    // A client or daemon running there would write back what a reset deletes.
    const Data_Dir_Lock lock = data_dir_lock_exclusive(config.data_dir);
    // A program whose lock file was deleted under it holds the lock of a file
    // no longer there; the lock of its pid file still tells that it runs.
    const Pid_Read running = lock.taken ? data_dir_pid_holder(config.data_dir) : Pid_Read{};
    if (!lock.taken || running.ok) {
        const std::string program = options.listener ? "qel-listen" : "qel-tui";
        const pid_t holder = lock.taken ? running.pid : lock.holder;
        // A lock that cannot be taken cannot tell whether a client runs there.
        if (!lock.problem.empty())
            write_stderr(program + ": cannot lock " + data_dir_lock_path(config.data_dir) + ": " +
                         lock.problem + "; nothing was reset\n");
        else
            write_stderr(program + ": " + config.data_dir + " is in use by " +
                         data_dir_holder_program(holder) + " (pid " + std::to_string(holder) +
                         "); stop it first, nothing was reset\n");
        return EXIT_FAILURE;
    }
    if (options.reset_conversations) {
        if (!conversations_wipe(config)) {
            write_stderr("failed to reset conversations\n");
            return EXIT_FAILURE;
        }
        write_stdout("conversations reset\n");
    }
    if (options.reset_identity) {
        if (!identity_file_remove(config)) {
            write_stderr("failed to reset identity\n");
            return EXIT_FAILURE;
        }
        write_stdout("identity reset\n");
    }
    if (options.reset_config) {
        if (!reset_config(options)) return EXIT_FAILURE;
    }
    return EXIT_OK;
}
