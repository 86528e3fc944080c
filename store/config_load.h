// Reading the configuration file into a Config, and the theme overrides by key.
#pragma once

#include "store/config.h"

#include <string_view>

// Reads config_path and applies every recognised key. False (Config unchanged)
// when the file cannot be read.
bool config_load(Config& config);

// One key of a section; unrecognised keys change nothing.
void config_apply_client(Config& config, std::string_view key, std::string_view value);
void config_apply_network(Config& config, std::string_view key, std::string_view value);
void config_apply_ui(Config& config, std::string_view key, std::string_view value);
void theme_overrides_set_key(Theme_Overrides& overrides, std::string_view key,
                             std::string_view value);

// "1" "true" "yes" "on" / "0" "false" "no" "off" in any case; anything else the default.
bool config_parse_bool(std::string_view value, bool fallback);
// Empty, "none" or not 32 hex digits clears the node.
void config_parse_propagation_node(Config& config, std::string_view value);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
