// Stand-ins until the page browser and the message views land on this
// branch; theirs replace these at link time.
#include <chrono>
#include <cstdio>

#include "app/page_editor.h"
#include "app/page_files.h"
#include "app/page_pieces.h"
#include "micron/parse.h"
#include "ui/draw.h"
#include "ui/theme.h"

// Input is first cut to PAGE_TEXT_LIMIT bytes. NUL bytes are dropped. Other C0 controls except
// tab, LF and CR, plus DEL, become spaces. Bytes of 128 and above pass unchanged, so UTF-8 text
// survives. For example, "a\0b\x07" becomes "ab ".
__attribute__((weak)) std::string page_sanitize_bytes(std::string_view bytes) {
    bytes = bytes.substr(0, std::min(bytes.size(), PAGE_TEXT_LIMIT));
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == 0) continue;
        if ((b < 32 && b != 9 && b != 10 && b != 13) || b == 127)
            out.push_back(' ');
        else
            out.push_back(c);
    }
    return out;
}

__attribute__((weak)) void page_form_init_from_doc(App&) {}

__attribute__((weak)) void page_clear(App& app) {
    // The editor state is reset before the page fields, and the parsed doc is destroyed before new
    // content can be applied.
    page_edit_reset(app);
    Page_State& page = app.page;
    page.local_path.clear();
    page.local_whole = false;
    doc_destroy(&page.doc);
    page.focused_link = -1;
    page.focused_field = -1;
    page.source_text.clear();
    page.page_path.clear();
    page.error_text.clear();
    page.node = Hash{};
    page.has_node = false;
    page.show_source = false;
    page.scroll = 0;
}

__attribute__((weak)) void page_apply_content(App& app, const Hash& node, std::string_view path,
                                              std::span<const uint8_t> bytes) {
    // Clearing first destroys any previous doc before the new one is parsed into the same field.
    page_clear(app);
    Page_State& page = app.page;
    page.node = node;
    page.has_node = true;
    page.page_path = path;
    page.source_text = page_sanitize_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    page.doc = parse_page(page.source_text);
    // The first link gets focus when the page has any links. Otherwise none does, and
    // focused_field stays -1 from the clear.
    page.focused_link = doc_link_count(page.doc) > 0 ? 0 : -1;
    page_form_init_from_doc(app);
}

__attribute__((weak)) std::string relative_time_ago(double t) {
    // A time of 0 or less means unknown and gives an empty text.
    if (t <= 0) return "";
    const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()) /
                       1e9;
    const double age = now - t;
    char text[48];
    // A time in the future gives a negative age and also reads "just now".
    if (age < 60) return "just now";
    if (age < 3600)
        std::snprintf(text, sizeof text, "%dm ago", static_cast<int>(age / 60));
    else if (age < 86400)
        std::snprintf(text, sizeof text, "%dh ago", static_cast<int>(age / 3600));
    else if (age < 172800)
        return "yesterday";
    else
        std::snprintf(text, sizeof text, "%dd ago", static_cast<int>(std::min(age / 86400, 1e9)));
    return text;
}

__attribute__((weak)) void paint_doc(Cell_Buffer& buffer, Rect rect, const Doc& doc, int64_t scroll,
                                     int64_t, int64_t, std::vector<Page_Hit>*) {
    const Theme& theme = theme_current();
    // The whole rect is filled once. Then each doc line, with its span texts joined, goes on one
    // row in theme colours, unwrapped and unstyled, stopping at the first row past the doc.
    fill_rect(buffer, rect.x, rect.y, rect.w, rect.h, ' ', theme.fg, theme.bg);
    for (int64_t r = 0; r < rect.h; ++r) {
        const int64_t index = scroll + r;
        if (index < 0 || index >= static_cast<int64_t>(doc.lines.size())) break;
        std::string text;
        for (const Span& span : doc.lines[static_cast<std::size_t>(index)].spans) text += span.text;
        draw_text_span(buffer, rect.x, rect.y + r, rect.x + rect.w, text, theme.fg, theme.bg, 0);
    }
}
