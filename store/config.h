// The application configuration record, its defaults, the paths it places
// and its writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lxmf/delivery_method.h"
#include "lxmf/hex.h"

constexpr std::size_t THEME_OVERRIDE_COUNT = 17;

// Colour overrides for the theme; an empty text keeps the theme's colour.
// The field order is the order of the [theme] keys.
struct Theme_Overrides {
    std::string bg;
    std::string fg;
    std::string muted;
    std::string border;
    std::string accent;
    std::string accent_dim;
    std::string highlight_bg;
    std::string highlight_fg;
    std::string warn;
    std::string ok;
    std::string error;
    std::string title;
    std::string status_bg;
    std::string status_fg;
    std::string input_bg;
    std::string tab_active;
    std::string tab_idle;
};

// The [theme] key names, in field order.
extern const char* const THEME_OVERRIDE_KEYS[THEME_OVERRIDE_COUNT];
// The override text for key index i (0..16), in field order.
std::string& theme_override_at(Theme_Overrides& ov, std::size_t i);
const std::string& theme_override_at(const Theme_Overrides& ov, std::size_t i);
// Empties all 17 texts.
void theme_overrides_destroy(Theme_Overrides& ov);

struct Config {
    std::string home;
    std::string display_name;
    std::string identity_path;
    std::string rns_config;
    // The Reticulum path the configuration file gives (empty: none), written
    // back instead of rns_config, which may come from the command line or be
    // resolved. Unset: rns_config is written.
    std::optional<std::string> rns_config_saved;
    std::string data_dir;
    std::string config_path;
    std::string download_dir;
    std::optional<int64_t> stamp_cost;
    bool auto_announce = true;
    int64_t announce_interval_sec = 360;
    bool obfuscate_hops = false;
    std::optional<Hash> propagation_node;
    bool try_propagation_on_send_fail = true;
    uint8_t send_method = Direct;
    bool mouse = true;
    std::string color;
    std::string theme;
    Theme_Overrides theme_overrides;
    // Why the configuration file was there but not read (the settings are the
    // defaults then); never written. The session reports it when created.
    std::string load_problem;
};

// Defaults; reads HOME, QEL_RNS_CONFIG and checks which Reticulum
// configuration exists. Writes nothing.
Config config_default();
void config_destroy_strings(Config& config);

// HOME, or "." when unset or empty.
std::string user_home_dir();
// home/.config/qel-tui
std::string default_data_dir(const std::string& home);
// QEL_RNS_CONFIG when set and not empty, else the first existing of
// home/.reticulum-go/config, home/.reticulum/config and data_dir/rns, else
// the first of them.
std::string resolve_rns_config(const std::string& home, const std::string& data_dir);

// Applies the non-empty command-line paths.
void config_apply_cli_overrides(Config& config, const std::string& data_dir,
                                const std::string& config_path, const std::string& rns_config);

// A path from the command line as the configuration file keeps it: absolute,
// so that a start from another directory names the same file ("" stays "").
std::string config_given_path_to_save(const std::string& given);

// Makes the data directory, configuration, identity and Reticulum paths
// absolute against the current directory, for a process that is about to
// leave it (the daemon changes to "/").
void config_paths_absolute(Config& config);

// "downloads" in the data directory: where a configuration that names no
// download_dir downloads.
std::string config_default_download_dir(const Config& config);
// The default unless download_dir names another.
std::string config_download_dir(const Config& config);
std::string peers_file_path(const Config& config);
std::string conversations_dir(const Config& config);

// Creates the data directory and its missing parents, mode 0700: it holds the
// user's messages, contacts and keys. An existing directory keeps its mode.
bool config_ensure_data_dir(const Config& config);
bool identity_file_remove(const Config& config);
// Removes the conversations tree; symbolic links inside it are removed, never
// followed.
bool conversations_wipe(const Config& config);

void config_set_propagation_node(Config& config, const Hash& hash);
void config_clear_propagation_node(Config& config);

// The whole configuration file text as config_save writes it.
std::string config_file_text(const Config& config);
// Writes the configuration file (through a temporary file and rename), then
// mirrors obfuscate_hops into the Reticulum configuration. The result is the
// configuration file's; a Reticulum file that was refused leaves its reason in
// `problem` when given.
bool config_save(const Config& config, std::string* problem = nullptr);
// "\n[theme]\n" and one line per non-empty override, or "" when all are empty.
std::string config_theme_block(const Config& config);
void write_ov(std::string& out, std::string_view key, std::string_view value);
// config_save when nothing exists at config_path.
void config_write_if_missing(const Config& config);

// The Reticulum configuration with its local_hops_delta line set from
// obfuscate_hops (pure text transformation of an existing file).
std::string rns_config_with_local_hops_delta(std::string_view text, bool obfuscate_hops);
// False when the file could not be read or written; `problem`, when given,
// then says why ("PATH: reason").
bool config_sync_rns_local_hops_delta(const Config& config, std::string* problem = nullptr);
