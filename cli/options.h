// The parsed command line of both programs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/constants.h"

struct Config;

struct Options {
    bool help = false;
    bool version = false;
    bool paths = false;
    bool reset_config = false;
    bool reset_conversations = false;
    bool reset_identity = false;
    // An empty path means the option was not given.
    std::string config_path;
    std::string data_dir;
    std::string rns_config;
    int64_t timeout = LISTEN_TIMEOUT_DEFAULT;
    bool listener = false;
    bool daemon = false;
    bool server = false;
};

// Parses the arguments after the program name under the client rules, or the
// listener rules when `listener` is set. Returns "" when the line is accepted,
// else the reason; `options` then holds what came before the rejected word.
std::string parse_args(std::span<const std::string_view> args, bool listener, Options& options);
// Clears every field: flags false, texts empty, timeout 0.
void options_destroy(Options& options);
// Hands the three command-line paths to the configuration.
void apply_options(Config& config, const Options& options);
