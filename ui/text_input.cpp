#include <algorithm>

#include "ui/draw.h"
#include "ui/paste_text.h"
#include "ui/text_width.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

int64_t text_size(const Text_Input& input) { return static_cast<int64_t>(input.text.size()); }

// The text may have been replaced under the cursor.
std::size_t clamped_cursor(const Text_Input& input) {
    return static_cast<std::size_t>(std::clamp<int64_t>(input.cursor, 0, text_size(input)));
}

bool continues_rune(char byte) { return (static_cast<uint8_t>(byte) & 0xC0) == 0x80; }

// Where measuring may start so that the box comes out as if the whole text
// before the cursor had been measured: a rune boundary at least `columns`
// columns and `columns` runes before the cursor, or the start. Only that much
// of a long text is looked at per frame.
std::size_t measure_start(std::string_view text, std::size_t cursor, int64_t columns) {
    std::size_t at = cursor;
    int64_t width = 0;
    int64_t runes = 0;
    while (at > 0 && (width < columns || runes < columns)) {
        at -= utf8_last_rune_length(text, at);
        width += drawn_rune_width(text_next_rune(text.substr(at)).rune);
        runes++;
    }
    // A byte that is no continuation starts a rune whichever way the text is
    // read; so does one with three continuation bytes before it.
    // The end of the text is a boundary, and there is no byte there to read.
    if (at >= text.size()) return at;
    std::size_t lead = at;
    for (int i = 0; i < 3 && lead > 0 && continues_rune(text[lead]); i++) lead--;
    return continues_rune(text[lead]) && lead > 0 ? at : lead;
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

void input_insert(Text_Input& input, std::string_view text) {
    const std::size_t cursor = clamped_cursor(input);
    input.text.insert(cursor, text);
    input.cursor = static_cast<int64_t>(cursor + text.size());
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
    case Event_Kind::Paste: input_insert(input, paste_text_one_line(event.text)); return true;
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

bool input_handle_lines(Text_Input& input, const Input_Event& event) {
    if (event.kind != Event_Kind::Paste) return input_handle(input, event);
    input_insert(input, event.text);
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
    // Some columns to spare, so that what is measured reaches well past the
    // left edge of the box.
    const std::size_t from = measure_start(input.text, cursor, avail + 4);
    const std::string_view window = std::string_view(input.text).substr(from);
    const std::string_view before = window.substr(0, cursor - from);
    if (input.masked) {
        // Counted near the cursor only: whether it is past `avail`
        // characters, and up to `avail` characters after it.
        int64_t k = static_cast<int64_t>(utf8_rune_count(before));
        if (from > 0) k = std::max(k, avail);
        int64_t start = k < avail ? 0 : k - avail + 1;
        int64_t after = 0;
        for (std::string_view rest = window.substr(before.size()); !rest.empty() && after < avail;
             after++)
            rest.remove_prefix(utf8_decode(rest).length);
        int64_t stars = std::min(k + after - start, avail);
        masked.assign(static_cast<std::size_t>(std::max<int64_t>(stars, 0)), '*');
        shown = masked;
        t = std::max<int64_t>(k - start, 0);
    } else {
        int64_t cw = text_width(before);
        int64_t start = cw < avail ? 0 : cw - avail + 1;
        shown = text_truncate_to_width(window.substr(prefix_bytes_for_width(window, start)), avail);
        t = std::max<int64_t>(cw - start, 0);
    }
    // A message may hold line breaks; on the one row each shows as the blank
    // it is measured as, and the text after it still shows.
    std::string flat;
    if (shown.find('\n') != std::string_view::npos) {
        flat.assign(shown);
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        shown = flat;
    }
    draw_text(buffer, inner.x, inner.y, shown, theme.fg, theme.input_bg, ATTR_NONE);
    if (focused)
        buffer_set(buffer, sat_add(inner.x, std::min(t, avail - 1)), inner.y, cursor_glyph(), theme.accent,
                   theme.input_bg, ATTR_NONE);
}
