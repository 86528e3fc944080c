#include <algorithm>

#include "ui/draw.h"
#include "ui/text_width.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

int64_t text_size(const Text_Input& input) { return static_cast<int64_t>(input.text.size()); }

// The text may have been replaced under the cursor.
std::size_t clamped_cursor(const Text_Input& input) {
    return static_cast<std::size_t>(std::clamp<int64_t>(input.cursor, 0, text_size(input)));
}

} // namespace

void input_init(Text_Input& input) { input = Text_Input{}; }

void input_destroy(Text_Input& input) { input = Text_Input{}; }

void input_clear(Text_Input& input) {
    input.text.clear();
    input.cursor = 0;
}

std::string_view input_text(const Text_Input& input) { return input.text; }

void input_set_text(Text_Input& input, std::string_view text) {
    input.text.assign(text);
    input.cursor = text_size(input);
}

bool input_handle(Text_Input& input, const Input_Event& event) {
    std::size_t cursor = clamped_cursor(input);
    switch (event.kind) {
    case Event_Kind::Rune: {
        std::string encoded;
        utf8_append(encoded, static_cast<uint32_t>(event.rune));
        input.text.insert(cursor, encoded);
        cursor += encoded.size();
        break;
    }
    case Event_Kind::Backspace:
        if (cursor > 0) {
            std::size_t len = utf8_last_rune_length(input.text, cursor);
            input.text.erase(cursor - len, len);
            cursor -= len;
        }
        break;
    case Event_Kind::Left:
        if (cursor > 0) cursor -= utf8_last_rune_length(input.text, cursor);
        break;
    case Event_Kind::Right:
        if (cursor < input.text.size())
            cursor += utf8_decode(std::string_view(input.text).substr(cursor)).length;
        break;
    case Event_Kind::Home: cursor = 0; break;
    case Event_Kind::End: cursor = input.text.size(); break;
    case Event_Kind::Ctrl_U:
        input.text.clear();
        cursor = 0;
        break;
    default: return false;
    }
    input.cursor = static_cast<int64_t>(cursor);
    return true;
}

void draw_input(Cell_Buffer& buffer, Rect rect, const Text_Input& input, std::string_view label,
                bool focused) {
    draw_box(buffer, rect, label, focused);
    Rect inner = rect_inset(rect, 1);
    if (inner.w < 1 || inner.h < 1) return;
    const Theme& theme = theme_current();
    fill_rect(buffer, inner.x, inner.y, inner.w, 1, ' ', theme.fg, theme.input_bg);
    int64_t avail = std::max<int64_t>(inner.w - 1, 1);
    std::size_t cursor = clamped_cursor(input);
    std::string masked;
    std::string_view shown;
    int64_t t;
    if (input.masked) {
        int64_t n = static_cast<int64_t>(utf8_rune_count(input.text));
        int64_t k = static_cast<int64_t>(utf8_rune_count(std::string_view(input.text).substr(0, cursor)));
        int64_t start = k < avail ? 0 : k - avail + 1;
        int64_t stars = std::min(n - std::min(start, n), avail);
        masked.assign(static_cast<std::size_t>(stars), '*');
        shown = masked;
        t = std::max<int64_t>(k - start, 0);
    } else {
        std::string_view text = input.text;
        int64_t cw = text_width(text.substr(0, cursor));
        int64_t start = cw < avail ? 0 : cw - avail + 1;
        shown = text_truncate_to_width(text.substr(prefix_bytes_for_width(text, start)), avail);
        t = std::max<int64_t>(cw - start, 0);
    }
    draw_text(buffer, inner.x, inner.y, shown, theme.fg, theme.input_bg, ATTR_NONE);
    if (focused)
        buffer_set(buffer, sat_add(inner.x, std::min(t, avail - 1)), inner.y, cursor_glyph(), theme.accent,
                   theme.input_bg, ATTR_NONE);
}
