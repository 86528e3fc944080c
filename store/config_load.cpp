/*
 * Parses the INI-style configuration text into a Config. config_load reads the whole file, splits
 * it into lines, trims Unicode white space from each, tracks the current [section] and splits key
 * = value at the first '='. Section names and keys are lower-cased; values keep their case. Each
 * pair goes to the applier for its section, so a later line overrides an earlier one with the same
 * key. Pairs before any header or under an unknown section are dropped.
 */
#include "store/config_load.h"

#include <cerrno>

#include "store/parse_integer.h"

#include <initializer_list>

namespace {

// Length of the white-space rune at the start of text, or 0.
std::size_t space_at_start(std::string_view t) {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    // ASCII space plus tab through carriage return (0x09 to 0x0D), so a line from a CRLF file
    // loses its trailing \r when trimmed.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && c == 0xC2) {
        unsigned char d = static_cast<unsigned char>(t[1]);
        if (d == 0x85 || d == 0xA0) return 2; // NEL, NBSP
    }
    if (t.size() >= 3) {
        unsigned char d = static_cast<unsigned char>(t[1]);
        unsigned char e = static_cast<unsigned char>(t[2]);
        if (c == 0xE1 && d == 0x9A && e == 0x80) return 3; // U+1680
        if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF))
            return 3;                                      // U+2000-U+200A, U+2028, U+2029, U+202F
        if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3; // U+205F
        if (c == 0xE3 && d == 0x80 && e == 0x80) return 3; // U+3000
    }
    return 0;
}

// Length of the white-space rune at the end of text, or 0.
std::size_t space_at_end(std::string_view t) {
    // Tries tails of one, two and three bytes and takes the first that is a whole white-space
    // rune: for text ending in C2 A0, the one-byte tail A0 gives 0 and the two-byte tail gives 2.
    for (std::size_t n = 1; n <= 3 && n <= t.size(); n++) {
        std::string_view tail = t.substr(t.size() - n);
        if (space_at_start(tail) == n) return n;
    }
    return 0;
}

// Only ASCII letters change; every byte of a multi-byte UTF-8 rune is 0x80 or above and passes
// through, so the text stays valid UTF-8.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (key == n) return true;
    return false;
}

} // namespace

// Each loop repeats until no white-space rune is left at that end, so a run of mixed spaces goes
// entirely.
std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

bool config_parse_bool(std::string_view value, bool fallback) {
    std::string v = lower_ascii(value);
    if (is_one_of(v, {"1", "true", "yes", "on"})) return true;
    if (is_one_of(v, {"0", "false", "no", "off"})) return false;
    return fallback;
}

void config_parse_propagation_node(Config& config, std::string_view value) {
    value = trim_unicode_space(value);
    Hash node;
    // Here "none" is matched in any case, unlike stamp_cost below, and a value hex_to_hash rejects
    // clears the node rather than keeping the old one.
    if (value.empty() || lower_ascii(value) == "none" || !hex_to_hash(value, node)) {
        config_clear_propagation_node(config);
        return;
    }
    config_set_propagation_node(config, node);
}

void config_apply_client(Config& config, std::string_view key, std::string_view value) {
    if (is_one_of(key, {"display_name", "name"})) {
        config.display_name = value;
    } else if (key == "auto_announce") {
        config.auto_announce = config_parse_bool(value, true);
    } else if (is_one_of(key, {"announce_interval_sec", "announce_interval"})) {
        std::optional<int64_t> n = parse_integer(value);
        // A value under 30, or one that is not an integer, keeps the previous interval:
        // announce_interval = 10 changes nothing.
        if (n && *n >= 30) config.announce_interval_sec = *n;
    } else if (key == "stamp_cost") {
        // Only an empty value or lower-case none clears the cost; the writer emits an empty value
        // for an unset cost, so it reads back as unset. An unparsable value keeps the old cost.
        if (value.empty() || value == "none") {
            config.stamp_cost.reset();
        } else if (std::optional<int64_t> n = parse_integer(value)) {
            config.stamp_cost = *n;
        }
    } else if (is_one_of(key, {"download_dir", "page_download_dir", "downloads"})) {
        config.download_dir = value;
    } else if (is_one_of(key, {"try_propagation_on_send_fail", "try_propagation_on_fail"})) {
        config.try_propagation_on_send_fail = config_parse_bool(value, true);
    } else if (is_one_of(key, {"send_method", "delivery_method"})) {
        config.send_method = method_from_string(value);
    } else if (key == "propagation_node") {
        config_parse_propagation_node(config, value);
    }
}

void config_apply_network(Config& config, std::string_view key, std::string_view value) {
    if (key == "rns_config") {
        // An empty value keeps the path in use but still records an empty saved value, and the
        // writer then writes that saved value back instead of the path.
        if (!value.empty()) config.rns_config = value;
        config.rns_config_saved = value;
    } else if (is_one_of(key, {"obfuscate_hops", "local_hops_delta"})) {
        config.obfuscate_hops = config_parse_bool(value, false);
    }
}

void config_apply_ui(Config& config, std::string_view key, std::string_view value) {
    if (key == "mouse") {
        config.mouse = config_parse_bool(value, true);
    } else if (is_one_of(key, {"color", "color_mode", "colormode"})) {
        config.color = value;
    } else if (is_one_of(key, {"theme", "theme_name"})) {
        config.theme = value;
    }
}

void theme_overrides_set_key(Theme_Overrides& overrides, std::string_view key,
                             std::string_view value) {
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; i++) {
        if (key == THEME_OVERRIDE_KEYS[i]) {
            theme_override_at(overrides, i) = value;
            return;
        }
    }
}

File_Read_Status config_file_read(const std::string& path, std::string& text,
                                  std::string* problem) {
    // A missing file leaves problem untouched.
    File_Read_Status status = file_read_all(path, text, CONFIG_FILE_MAX_BYTES);
    if (status == File_Read_Status::Too_Large && problem)
        *problem = path + ": larger than 1 MiB, not read";
    if (status == File_Read_Status::Failed && problem)
        *problem = path + ": " + file_error_text(errno);
    return status;
}

bool config_load(Config& config, std::string* problem) {
    std::string text;
    if (config_file_read(config.config_path, text, problem) != File_Read_Status::Ok) return false;
    std::string section;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline gives npos: substr then takes the rest of the text, and
        // rest becomes empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = trim_unicode_space(line);
        // Comment markers count only at the start of a trimmed line, so in name = Bob # x the
        // value is Bob # x.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = lower_ascii(line.substr(1, line.size() - 2));
            continue;
        }
        std::size_t eq = line.find('=');
        // Splits at the first '=', so a value may itself hold '=': name = a=b gives the value a=b.
        // A line with nothing before '=' is skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string key = lower_ascii(trim_unicode_space(line.substr(0, eq)));
        std::string_view value = trim_unicode_space(line.substr(eq + 1));
        if (section == "client") {
            config_apply_client(config, key, value);
        } else if (section == "network") {
            config_apply_network(config, key, value);
        } else if (section == "ui") {
            config_apply_ui(config, key, value);
        } else if (section == "theme") {
            theme_overrides_set_key(config.theme_overrides, key, value);
        }
    }
    return true;
}
