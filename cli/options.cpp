/*
 * Turns the argument list into an Options value, starting from defaults on each call. The first
 * rejected argument ends parsing and its message is returned; an empty string means every argument
 * was accepted. The listener flag enables --server and -t/--timeout, and it rejects -d/--daemon.
 * apply_options then passes the three path options into a Config.
 */
#include "cli/options.h"

#include "store/config.h"
#include "store/parse_integer.h"

static bool is_word(std::string_view arg, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (arg == w) return true;
    return false;
}

std::string parse_args(std::span<const std::string_view> args, bool listener, Options& options) {
    // On an error, options keeps what the arguments before the bad one set.
    options = Options{};
    options.listener = listener;

    for (std::size_t i = 0; i < args.size(); i++) {
        std::string_view arg = args[i];
        // The next argument is taken as the value whatever it looks like: "--config --paths" uses
        // "--paths" as the path.
        const bool has_value = i + 1 < args.size();

        if (is_word(arg, {"-h", "--help"})) {
            options.help = true;
        } else if (is_word(arg, {"-v", "-V", "--version"})) {
            options.version = true;
        } else if (arg == "--paths") {
            options.paths = true;
        } else if (arg == "--reset-config") {
            options.reset_config = true;
        } else if (arg == "--reset-conversations") {
            options.reset_conversations = true;
        } else if (arg == "--reset-identity") {
            options.reset_identity = true;
        } else if (arg == "--reset") {
            options.reset_config = true;
            // The identity is not included; only --reset-identity removes it.
            options.reset_conversations = true;
        } else if (arg == "--config") {
            if (!has_value) return "--config needs a path";
            // A later occurrence replaces an earlier one.
            options.config_path = args[++i];
        } else if (arg == "--data-dir") {
            if (!has_value) return "--data-dir needs a path";
            options.data_dir = args[++i];
        } else if (is_word(arg, {"-c", "--rns-config"})) {
            if (!has_value) return "-c/--rns-config needs a path";
            options.rns_config = args[++i];
        } else if (is_word(arg, {"-d", "--daemon", "--deamon"})) {
            if (listener) return "-d/--daemon is for qel-tui only";
            options.daemon = true;
        } else if (listener && arg == "--server") {
            options.server = true;
        } else if (listener && is_word(arg, {"-t", "--timeout"})) {
            if (!has_value) return "-t/--timeout needs seconds";
            std::optional<int64_t> value = parse_integer(args[++i]);
            // A value that does not parse, or is negative, is rejected: "-t 45" gives 45, "-t -1"
            // gives "bad -t/--timeout value", and 0 is accepted.
            if (!value || *value < 0) return "bad -t/--timeout value";
            options.timeout = *value;
        } else {
            return "unknown option " + std::string(arg);
        }
    }
    return "";
}

void options_destroy(Options& options) {
    options = Options{};
    // The timeout ends at 0, whatever Options{} starts it at.
    options.timeout = 0;
}

void apply_options(Config& config, const Options& options) {
    // Only the data directory, configuration and Reticulum paths reach the config.
    config_apply_cli_overrides(config, options.data_dir, options.config_path, options.rns_config);
}
