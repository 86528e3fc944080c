/*
 * Normalises and checks Micron link targets and page paths. format_nomadnetwork_url trims Unicode
 * white space through trim_unicode_space, which reads runes from the front with micron_decode_rune
 * and from the back with last_rune. It then puts the node scheme in front unless the target
 * carries an allowed scheme of its own. has_url_scheme, is_blocked_scheme and url_scheme all take
 * the scheme from scheme_part. Page paths are completed by normalize_page_path and judged by
 * page_path_problem, which returns an empty message when a path passes.
 */
#include "micron/url.h"

#include "micron/text.h"
#include "micron/utf8.h"

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_safe_path_byte(char c) {
    // Besides letters and digits, only the bytes in SAFE_PATH_PUNCTUATION count; a byte of 0x80 or
    // above never does.
    return is_ascii_letter(c) || is_ascii_digit(c) ||
           SAFE_PATH_PUNCTUATION.find(c) != std::string_view::npos;
}

// Unicode White_Space.
bool is_unicode_space(char32_t r) {
    return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
           (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
           r == 0x205F || r == 0x3000;
}

// The start of the last rune of a non-empty text, and that rune.
char32_t last_rune(std::string_view text, std::size_t& start) {
    // The caller must pass a non-empty text; the subtraction would wrap on an empty one.
    std::size_t back = text.size() - 1;
    // A sequence is at most four bytes long, so the walk back over continuation bytes looks no
    // further than the fourth byte from the end.
    std::size_t stop = text.size() >= 4 ? text.size() - 4 : 0;
    while (back > stop && (static_cast<uint8_t>(text[back]) & 0xC0) == 0x80) back--;
    std::size_t length;
    char32_t r = micron_decode_rune(text, back, length);
    // For example, with the bytes 61 A9 the walk stops at 'a', which is one byte long and does not
    // reach the end, so the lone A9 is taken as the last rune.
    if (back + length != text.size()) {
        // The tail is no whole rune: its last byte stands alone.
        start = text.size() - 1;
        return RUNE_ERROR;
    }
    start = back;
    return r;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length;
        if (!is_unicode_space(micron_decode_rune(text, 0, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start;
        if (!is_unicode_space(last_rune(text, start))) break;
        // Cutting at `start` drops the whole last rune, or a single invalid byte.
        text = text.substr(0, start);
    }
    return text;
}

// The text before a first ":" that is not its first byte.
bool scheme_part(std::string_view text, std::string_view& out) {
    std::size_t colon = text.find(':');
    // A leading colon, as in ":x", gives no scheme.
    if (colon == std::string_view::npos || colon == 0) return false;
    out = text.substr(0, colon);
    return true;
}

bool equals_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && starts_with_ascii_lower(text, lower);
}

} // namespace

std::string normalize_page_path(std::string_view text) {
    std::string_view t = trim_blanks(text);
    if (t.empty()) return {};
    // A path that already starts with "/" is kept as trimmed.
    if (t[0] == '/') return std::string(t);
    std::string path;
    path.reserve(t.size() + 1);
    path.push_back('/');
    path += t;
    return path;
}

std::string_view page_path_problem(std::string_view path) {
    if (path.empty()) return "empty path";
    // The prefix is checked before the other rules, so a path that fails several rules is reported
    // for its prefix.
    if (!path.starts_with(PAGE_PREFIX) && !path.starts_with(FILE_PREFIX))
        return "not under /page/ or /file/";
    // Any "..", even inside a name such as "a..b", is refused.
    if (path.find("..") != std::string_view::npos) return "\"..\" is not allowed";
    for (char c : path)
        if (!is_safe_path_byte(c)) return "use only A-Z a-z 0-9 -._~/";
    return {};
}

bool is_safe_page_path(std::string_view path) {
    return page_path_problem(path).empty();
}

std::string_view strip_nomad_scheme(std::string_view text) {
    std::string_view t = trim_blanks(text);
    while (t.starts_with(NOMAD_URL_SCHEME)) t.remove_prefix(NOMAD_URL_SCHEME.size());
    return trim_blanks(t);
}

bool has_url_scheme(std::string_view text) {
    std::string_view scheme;
    if (!scheme_part(text, scheme)) return false;
    std::string_view after = text.substr(scheme.size() + 1);
    // "mailto:x" has a scheme part but no "//", so it does not count.
    if (!after.starts_with("//")) return false;
    for (std::size_t i = 0; i < scheme.size(); i++) {
        char c = scheme[i];
        bool ok = is_ascii_letter(c) ||
                  (i > 0 && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

bool is_blocked_scheme(std::string_view text) {
    std::string_view scheme;
    if (!scheme_part(text, scheme)) return false;
    // The whole scheme must match, so "datas:" is not blocked.
    return equals_lower(scheme, "javascript") || equals_lower(scheme, "vbscript") ||
           equals_lower(scheme, "file") || equals_lower(scheme, "data");
}

std::string url_scheme(std::string_view text) {
    std::string_view scheme;
    if (!scheme_part(text, scheme)) return {};
    std::string out(scheme);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool parse_node_hash(std::string_view text, Hash& out) {
    return hex_to_hash(text, out);
}

std::string format_nomadnetwork_url(std::string_view text) {
    std::string_view t = trim_unicode_space(text);
    if (t.empty()) return {};
    if (!has_url_scheme(t) || is_blocked_scheme(t)) {
        std::string url;
        url.reserve(NOMAD_URL_SCHEME.size() + t.size());
        url += NOMAD_URL_SCHEME;
        url += t;
        return url;
    }
    return std::string(t);
}
