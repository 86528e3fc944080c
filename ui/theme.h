// Named palettes of 17 colours, the current theme, and colour overrides.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/cell_buffer.h"

constexpr std::size_t THEME_KEY_COUNT = 17;
constexpr std::string_view DEFAULT_THEME = "field";

// The colour fields are in key order, which is also the order of the overrides.
struct Theme {
    std::string name;
    Rgb bg;
    Rgb fg;
    Rgb muted;
    Rgb border;
    Rgb accent;
    Rgb accent_dim;
    Rgb highlight_bg;
    Rgb highlight_fg;
    Rgb warn;
    Rgb ok;
    Rgb error;
    Rgb title;
    Rgb status_bg;
    Rgb status_fg;
    Rgb input_bg;
    Rgb tab_active;
    Rgb tab_idle;
};

// The colour of key index 0..16, in key order; index is taken modulo 17.
Rgb& theme_color_at(Theme& theme, std::size_t index);

// The registered terminal's theme, or the module's default theme ("field" at
// start) when none is registered.
const Theme& theme_current();
// Stores into wherever theme_current reads from.
void theme_set_current(const Theme& theme);
// The terminal module lends the theme of the terminal it registers as current;
// null returns to the module's default theme.
void theme_bind_current(Theme* slot);

// The built-in theme whose name equals name trimmed and lower-cased; "field" otherwise.
Theme theme_by_name(std::string_view name);
// theme_by_name, then each override that parses replaces the colour of its key
// (overrides[i] is for key i; missing or unparsable ones keep the theme's own),
// then theme_set_current.
void theme_apply(std::string_view name, std::span<const std::string_view> overrides);
// "#rrggbb" or "rrggbb" after trimming white space and one "#"; either case.
std::optional<Rgb> parse_hex_color(std::string_view text);

// "field", "slate", "amber", "mono".
std::span<const std::string_view> theme_names();
// The four built-in themes in the order of theme_names.
std::span<const Theme> builtin_themes();
