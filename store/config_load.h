// Reading the configuration file into a Config, and the theme overrides by key.
#pragma once

#include "store/config.h"
#include "store/file_read.h"

#include <string>
#include <string_view>

// Configuration files (ours and the Reticulum one) are small; a larger one is
// refused rather than read into memory.
constexpr std::size_t CONFIG_FILE_MAX_BYTES = 1024 * 1024;

// Reads a configuration file of at most CONFIG_FILE_MAX_BYTES. Over that, or
// when the file is there but cannot be read, `problem` (when given) gets a
// message that names the file and says why.
File_Read_Status config_file_read(const std::string& path, std::string& text,
                                  std::string* problem = nullptr);

// Reads config_path and applies every recognised key. False (Config unchanged)
// when the file cannot be read; `problem` then says why, unless it is missing.
bool config_load(Config& config, std::string* problem = nullptr);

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
