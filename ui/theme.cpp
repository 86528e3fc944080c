/*
 * Keeps four built-in palettes and the theme that drawing reads. builtins builds the palettes
 * once, filling each key in the order theme_color_at gives, and default_theme starts as a copy of
 * the first one that can be overwritten. theme_bind_current redirects both theme_current and
 * theme_set_current to a caller's Theme, and null sends both back to the default. theme_apply
 * picks a palette by name, lays parsed hex overrides over it key by key and stores the result
 * through theme_set_current.
 */
#include "ui/theme.h"

#include <array>

namespace {

// colors[i] goes to key i, so each row of a table below must follow the key order of
// theme_color_at.
Theme make_theme(std::string_view name, const std::array<Rgb, THEME_KEY_COUNT>& colors) {
    Theme theme;
    theme.name = std::string(name);
    for (std::size_t i = 0; i < THEME_KEY_COUNT; i++) theme_color_at(theme, i) = colors[i];
    return theme;
}

const std::array<Theme, 4>& builtins() {
    // A function-local static: built on the first call and shared by every later one, so the spans
    // and references handed out stay valid.
    static const std::array<Theme, 4> themes = {
        make_theme("field", {{{12, 18, 24},
                              {216, 208, 192},
                              {120, 118, 110},
                              {70, 82, 92},
                              {196, 120, 58},
                              {140, 90, 48},
                              {36, 48, 56},
                              {232, 224, 208},
                              {196, 150, 60},
                              {120, 150, 110},
                              {180, 80, 70},
                              {210, 170, 120},
                              {22, 30, 38},
                              {180, 176, 164},
                              {20, 28, 34},
                              {196, 120, 58},
                              {100, 110, 118}}}),
        make_theme("slate", {{{16, 20, 26},
                              {200, 210, 220},
                              {110, 120, 130},
                              {60, 72, 88},
                              {90, 150, 190},
                              {60, 110, 140},
                              {32, 42, 54},
                              {220, 230, 240},
                              {190, 160, 70},
                              {100, 160, 130},
                              {190, 90, 90},
                              {150, 190, 220},
                              {22, 28, 36},
                              {160, 170, 180},
                              {20, 26, 34},
                              {90, 150, 190},
                              {90, 100, 112}}}),
        make_theme("amber", {{{18, 14, 10},
                              {230, 210, 170},
                              {140, 120, 90},
                              {90, 70, 40},
                              {220, 150, 40},
                              {160, 110, 30},
                              {40, 30, 18},
                              {245, 230, 190},
                              {220, 170, 50},
                              {140, 160, 90},
                              {200, 80, 60},
                              {240, 190, 100},
                              {28, 22, 14},
                              {190, 170, 130},
                              {26, 20, 12},
                              {220, 150, 40},
                              {120, 100, 70}}}),
        make_theme("mono", {{{0, 0, 0},
                             {220, 220, 220},
                             {140, 140, 140},
                             {100, 100, 100},
                             {255, 255, 255},
                             {180, 180, 180},
                             {40, 40, 40},
                             {255, 255, 255},
                             {200, 200, 200},
                             {180, 180, 180},
                             {160, 160, 160},
                             {255, 255, 255},
                             {20, 20, 20},
                             {200, 200, 200},
                             {16, 16, 16},
                             {255, 255, 255},
                             {120, 120, 120}}}),
    };
    return themes;
}

Theme& default_theme() {
    // A mutable copy of the first built-in; theme_set_current writes into it while no theme is
    // bound, leaving the built-in table unchanged.
    static Theme theme = builtins()[0];
    return theme;
}

// Not owned here: theme_current dereferences it on each call, so the Theme it points at must
// outlive the binding or be unbound with null first.
Theme* bound_theme = nullptr;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Rgb& theme_color_at(Theme& theme, std::size_t index) {
    Rgb* colors[THEME_KEY_COUNT] = {
        &theme.bg,           &theme.fg,        &theme.muted,        &theme.border,
        &theme.accent,       &theme.accent_dim, &theme.highlight_bg, &theme.highlight_fg,
        &theme.warn,         &theme.ok,        &theme.error,        &theme.title,
        &theme.status_bg,    &theme.status_fg, &theme.input_bg,     &theme.tab_active,
        &theme.tab_idle,
    };
    // The modulo keeps any index inside the 17 pointers; for example index 17 reads key 0, bg.
    return *colors[index % THEME_KEY_COUNT];
}

const Theme& theme_current() { return bound_theme ? *bound_theme : default_theme(); }

void theme_set_current(const Theme& theme) {
    if (bound_theme) {
        *bound_theme = theme;
    } else {
        default_theme() = theme;
    }
}

void theme_bind_current(Theme* slot) { bound_theme = slot; }

Theme theme_by_name(std::string_view name) {
    // Only ASCII letters are lowered; for example "  Slate\n" trims to "Slate", lowers to "slate"
    // and returns the second built-in.
    name = trim(name);
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Theme& theme : builtins())
        if (theme.name == lower) return theme;
    // An unknown or empty name falls back to the first built-in rather than failing.
    return builtins()[0];
}

void theme_apply(std::string_view name, std::span<const std::string_view> overrides) {
    Theme theme = theme_by_name(name);
    // Overrides past the 17th are ignored, and keys past the end of overrides keep the palette's
    // colour.
    for (std::size_t i = 0; i < THEME_KEY_COUNT && i < overrides.size(); i++) {
        if (std::optional<Rgb> color = parse_hex_color(overrides[i]))
            theme_color_at(theme, i) = *color;
    }
    theme_set_current(theme);
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
    text = trim(text);
    // Trimming happens before the "#" is removed, so "# 1a2b3c" keeps its blank and fails the
    // length test, as does "##1a2b3c".
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; i++) {
        int hi = hex_digit(text[2 * i]);
        int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Each pair of hex digits is one channel; for "1a2B3c" the bytes are 0x1a = 26, 0x2B = 43
        // and 0x3c = 60.
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

std::span<const std::string_view> theme_names() {
    // A list separate from builtins; it must name the themes in the same order for builtin_themes
    // to match it.
    static constexpr std::string_view names[] = {"field", "slate", "amber", "mono"};
    return names;
}

std::span<const Theme> builtin_themes() { return builtins(); }
