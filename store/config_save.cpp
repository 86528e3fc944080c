// The writer of the configuration file.
#include <cstdio>
#include <sys/stat.h>

#include "store/config.h"
#include "store/file_write.h"

// A control byte inside a value would start a new line or garble the file on
// reading, so it is written as a space.
static std::string config_value(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = ' ';
    }
    return out;
}

static const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

// Writes nothing for an empty value, so only overrides that are set appear in the file, and a key
// left out reads back as no override.
void write_ov(std::string& out, std::string_view key, std::string_view value) {
    if (value.empty()) return;
    out += key;
    out += " = ";
    out += config_value(value);
    out += '\n';
}

std::string config_theme_block(const Config& config) {
    // The [theme] header is written only when at least one override is set; otherwise the block is
    // the empty string.
    bool any = false;
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; i++)
        if (!theme_override_at(config.theme_overrides, i).empty()) any = true;
    if (!any) return "";
    std::string out = "\n[theme]\n";
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; i++)
        write_ov(out, THEME_OVERRIDE_KEYS[i], theme_override_at(config.theme_overrides, i));
    return out;
}

std::string config_file_text(const Config& c) {
    std::string t;
    auto line = [&t](std::string_view key, std::string_view value) {
        t += key;
        t += " = ";
        t += value;
        t += '\n';
    };
    t += "# qel-tui configuration\n";
    t += "# Plaintext file with no extension (NomadNet-style).\n";
    t += "\n[client]\n";
    line("display_name", config_value(c.display_name));
    line("auto_announce", yes_no(c.auto_announce));
    line("announce_interval_sec", std::to_string(c.announce_interval_sec));
    // An unset cost is written as an empty value, which the reader turns back into no cost; an
    // unset propagation node is written empty and cleared on reading in the same way.
    line("stamp_cost", c.stamp_cost ? std::to_string(*c.stamp_cost) : "");
    line("download_dir", config_value(c.download_dir));
    line("try_propagation_on_send_fail", yes_no(c.try_propagation_on_send_fail));
    line("send_method", method_config_name(c.send_method));
    line("propagation_node", c.propagation_node ? hash_hex(*c.propagation_node) : "");
    t += "\n[network]\n";
    // The saved text, when present, is written instead of the path in use, so the value read from
    // the file is written back unchanged.
    line("rns_config", config_value(c.rns_config_saved ? *c.rns_config_saved : c.rns_config));
    line("obfuscate_hops", yes_no(c.obfuscate_hops));
    t += "\n[ui]\n";
    line("color", config_value(c.color));
    line("theme", config_value(c.theme));
    line("mouse", yes_no(c.mouse));
    t += config_theme_block(c);
    return t;
}

bool config_save(const Config& config, std::string* problem) {
    if (!config_ensure_data_dir(config)) return false;
    // A replaced file keeps the permissions its owner gave it.
    if (!file_write_atomic(config.config_path, config_file_text(config), 0644,
                           File_Mode_Policy::Keep_Existing))
        return false;
    // The Reticulum sync runs only after our own file is written; when it fails it can only fill
    // problem and does not change the result.
    config_sync_rns_local_hops_delta(config, problem);
    return true;
}

void config_write_if_missing(const Config& config) {
    struct stat st;
    // Anything standing at the path, even a dangling symbolic link, counts as present and is not
    // overwritten.
    if (lstat(config.config_path.c_str(), &st) == 0) return;
    config_save(config);
}
