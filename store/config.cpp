/*
 * Builds the default configuration from HOME and QEL_RNS_CONFIG, applies command-line paths over
 * it, and derives the data files' paths from its data directory. The theme overrides are reached
 * by index through one pointer table whose order must match THEME_OVERRIDE_KEYS, so the key at
 * index i names the field at index i. The clearing helpers release the strings' storage as well as
 * their contents.
 */
#include "store/config.h"

#include <cstdlib>
#include <sys/stat.h>

#include "store/path.h"

const char* const THEME_OVERRIDE_KEYS[THEME_OVERRIDE_COUNT] = {
    "bg",           "fg",           "muted",    "border",     "accent",   "accent_dim",
    "highlight_bg", "highlight_fg", "warn",     "ok",         "error",    "title",
    "status_bg",    "status_fg",    "input_bg", "tab_active", "tab_idle",
};

std::string& theme_override_at(Theme_Overrides& ov, std::size_t i) {
    // The order here must match THEME_OVERRIDE_KEYS: index 5 is accent_dim in both.
    std::string* fields[THEME_OVERRIDE_COUNT] = {
        &ov.bg,         &ov.fg,           &ov.muted,        &ov.border,    &ov.accent,
        &ov.accent_dim, &ov.highlight_bg, &ov.highlight_fg, &ov.warn,      &ov.ok,
        &ov.error,      &ov.title,        &ov.status_bg,    &ov.status_fg, &ov.input_bg,
        &ov.tab_active, &ov.tab_idle,
    };
    // An index past 16 falls back to bg instead of reading past the table.
    return *fields[i < THEME_OVERRIDE_COUNT ? i : 0];
}

const std::string& theme_override_at(const Theme_Overrides& ov, std::size_t i) {
    // The cast only reuses the table; the result is returned const, so the record is not written
    // through it.
    return theme_override_at(const_cast<Theme_Overrides&>(ov), i);
}

void theme_overrides_destroy(Theme_Overrides& ov) {
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; i++) {
        std::string& s = theme_override_at(ov, i);
        s.clear();
        // shrink_to_fit asks to release the capacity too, not just to empty the text.
        s.shrink_to_fit();
    }
}

std::string user_home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return ".";
    return home;
}

std::string default_data_dir(const std::string& home) {
    return path_join({home, ".config", "qel-tui"});
}

static bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string resolve_rns_config(const std::string& home, const std::string& data_dir) {
    const char* env = std::getenv("QEL_RNS_CONFIG");
    if (env != nullptr && env[0] != '\0') return env;

    // Tried in this order; lstat counts a dangling symbolic link as present.
    const std::string candidates[] = {
        path_join({home, ".reticulum-go/config"}),
        path_join({home, ".reticulum/config"}),
        path_join({data_dir, "rns"}),
    };
    for (const std::string& c : candidates)
        if (path_exists(c)) return c;
    // When none is present, the first candidate is returned even though it does not exist.
    return candidates[0];
}

Config config_default() {
    Config c;
    c.home = user_home_dir();
    c.display_name = "Anonymous";
    c.data_dir = default_data_dir(c.home);
    c.identity_path = path_join({c.data_dir, "identity"});
    c.config_path = path_join({c.data_dir, "config"});
    c.rns_config = resolve_rns_config(c.home, c.data_dir);
    c.color = "auto";
    c.theme = "field";
    return c;
}

void config_destroy_strings(Config& config) {
    std::string* texts[] = {
        &config.home,     &config.display_name, &config.identity_path, &config.rns_config,
        &config.data_dir, &config.config_path,  &config.download_dir,  &config.color,
        &config.theme,    &config.load_problem,
    };
    for (std::string* s : texts) {
        s->clear();
        s->shrink_to_fit();
    }
    // Unset rather than emptied, since an empty saved path means the file gave none.
    config.rns_config_saved.reset();
    theme_overrides_destroy(config.theme_overrides);
}

void config_apply_cli_overrides(Config& config, const std::string& data_dir,
                                const std::string& config_path, const std::string& rns_config) {
    if (!data_dir.empty()) {
        config.data_dir = data_dir;
        // The derived config path follows the new data directory only when none was given; a given
        // one replaces it just below either way.
        if (config_path.empty()) config.config_path = path_join({data_dir, "config"});
        // The identity always moves with a given data directory, since this function takes no
        // separate identity path.
        config.identity_path = path_join({data_dir, "identity"});
    }
    if (!config_path.empty()) config.config_path = config_path;
    if (!rns_config.empty()) config.rns_config = rns_config;
}

std::string config_given_path_to_save(const std::string& given) {
    // path_absolute is skipped for "", which means no path was given.
    return given.empty() ? given : path_absolute(given);
}

void config_paths_absolute(Config& config) {
    // An empty path is none; the download directory follows the data directory.
    for (std::string* path : {&config.data_dir, &config.config_path, &config.identity_path,
                              &config.rns_config})
        if (!path->empty()) *path = path_absolute(*path);
}

std::string config_default_download_dir(const Config& config) {
    // Not "pages": what the user downloads must not be served by their node.
    return path_join({config.data_dir, "downloads"});
}

std::string config_download_dir(const Config& config) {
    if (config.download_dir.empty()) return config_default_download_dir(config);
    // An absolute download_dir is kept; a relative one such as "dl" lands in the data directory as
    // data_dir/dl.
    if (config.download_dir.front() == '/') return config.download_dir;
    return path_join({config.data_dir, config.download_dir});
}

std::string peers_file_path(const Config& config) {
    return path_join({config.data_dir, "peers.msgpack"});
}

std::string conversations_dir(const Config& config) {
    return path_join({config.data_dir, "conversations"});
}

void config_set_propagation_node(Config& config, const Hash& hash) {
    config.propagation_node = hash;
}

void config_clear_propagation_node(Config& config) {
    config.propagation_node.reset();
}
