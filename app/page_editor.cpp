/*
 * Edits a local page as a vector of single-line text inputs, with `edit_row` as the current line
 * and a parsed preview that is rebuilt after each change to the text. Starting splits the page
 * source into lines. Each later edit works on those lines, then fixes the scroll and refreshes the
 * preview. Unsaved state comes from comparing the joined lines with `edit_saved_text`. `edit_disk`
 * holds the file as last read or written, and a save compares against it before writing through a
 * renamed temporary file. Esc and opening another page go through `page_edit_holds`, which may
 * hold the editor open.
 */
#include "app/page_editor.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "app/dispatch.h"
#include "app/local_file.h"
#include "app/page_files.h"
#include "app/page.h"
#include "app/views.h"
#include "micron/layout.h"
#include "micron/parse.h"
#include "store/file_write.h"

namespace {

int64_t line_count(const Page_State& page) {
    return static_cast<int64_t>(page.edit_lines.size());
}

bool row_valid(const Page_State& page) {
    return page.edit_row >= 0 && page.edit_row < line_count(page);
}

Text_Input& current_line(Page_State& page) {
    return page.edit_lines[static_cast<std::size_t>(page.edit_row)];
}

int64_t text_size(const Text_Input& line) {
    return static_cast<int64_t>(line.text.size());
}

int64_t clamped_cursor(const Text_Input& line) {
    return std::clamp<int64_t>(line.cursor, 0, text_size(line));
}

// Back to the start of the character the offset falls in, so typing never
// splits a multi-byte character.
int64_t char_boundary(std::string_view text, int64_t offset) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx). For "é" (two bytes), offset 1 lands on
    // the second byte, so it moves to 0. An offset of 0 or at the end of the text is kept as it
    // is.
    while (offset > 0 && offset < static_cast<int64_t>(text.size()) &&
           (static_cast<unsigned char>(text[static_cast<std::size_t>(offset)]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

Text_Input make_line(std::string_view text) {
    Text_Input line;
    input_init(line);
    line.text = text;
    return line;
}

constexpr std::string_view PAGE_NOT_WHOLE =
    "cannot edit: page over 256 KiB or with bytes the page view changes";

// How much of the page file a save reads to compare; far above any page the
// editor opens, and the same on every save so a warned-of file compares equal.
constexpr std::size_t DISK_COMPARE_LIMIT = 16 * 1024 * 1024;

// Two failed reads count as the same state. Two successful reads must agree both on whether the
// file was read whole and on its bytes.
bool same_file_state(const Local_File& a, const Local_File& b) {
    if (a.ok != b.ok) return false;
    return !a.ok || (a.whole == b.whole && a.bytes == b.bytes);
}

constexpr std::string_view CHANGED_ON_DISK =
    "not saved: the file changed on disk; Ctrl+S again overwrites it";

constexpr std::string_view NEW_PAGE_HELD =
    "page not opened, new page name typed: Enter create, Esc cancel";

// An open gets its own text, because it is not let through on a second try the way Esc is.
std::string_view leave_held_text(Way_Out leave) {
    switch (leave) {
    case Way_Out::Open: return "page not opened, unsaved changes: Ctrl+S save, Esc discards";
    default: return "unsaved changes: Ctrl+S save, Esc again discards";
    }
}

} // namespace

bool page_has_local_path(const App& app) {
    return !app.page.local_path.empty();
}

// Each line's input is destroyed before the vector is emptied, and the preview doc is destroyed
// only if one was built.
void page_edit_reset(App& app) {
    Page_State& page = app.page;
    for (Text_Input& line : page.edit_lines) input_destroy(line);
    page.edit_lines.clear();
    page.edit_active = false;
    page.edit_focus = 0;
    page.edit_row = 0;
    page.edit_scroll = 0;
    page.edit_preview_scroll = 0;
    page.new_page_mode = false;
    if (page.edit_preview_valid) doc_destroy(&page.edit_preview);
    page.edit_preview_valid = false;
    page.edit_saved_text.clear();
    page.edit_disk = Local_File{};
    app.way_out_before = Way_Out::None;
    // Only the editor's own hold ends with it: a held quit stays first on
    // the line past a page that comes meanwhile.
    if (app.way_out_asked != Way_Out::Quit) app.way_out_asked = Way_Out::None;
}

void page_edit_try_start(App& app) {
    Page_State& page = app.page;
    if (!page_has_local_path(app)) {
        set_status(app, "edit needs a local page (open via search or N for new)", STATUS_MESSAGE_NS);
        return;
    }
    // Saving writes back only what the editor holds: a page that was cut or
    // cleaned on opening would lose the rest.
    if (!page.local_whole) {
        set_status(app, PAGE_NOT_WHOLE, STATUS_MESSAGE_NS);
        return;
    }
    page_edit_reset(app);
    std::string_view text = page.source_text;
    // Splits on line feeds and drops one trailing carriage return per line. "a\r\nb" gives "a" and
    // "b". "a\n" gives "a" and an empty line, so joining gives "a\n" back. An empty source gives
    // one empty line.
    for (;;) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
        page.edit_lines.push_back(make_line(line));
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    page.edit_active = true;
    page.show_source = false;
    // The lines as split, carriage returns gone: opening changes nothing yet.
    page.edit_saved_text = page_edit_text(app);
    // Only a page read whole and clean is edited: its text is the file's.
    page.edit_disk = Local_File{true, page.source_text, true};
    page_edit_refresh_preview(app);
    set_status(app, "edit mode  Ctrl+S save  Tab preview  Esc done", STATUS_MESSAGE_NS);
}

void page_edit_close(App& app) {
    page_edit_reset(app);
    // What stays shown is the file, not the editor's last copy: lines
    // discarded after a save refused over another program's change leave
    // that change to show, and to open on the next edit.
    if (page_reload_local_file(app))
        set_status(app, "edit closed", STATUS_MESSAGE_NS);
    else
        set_status(app, "edit closed; the page file cannot be read", STATUS_MESSAGE_NS);
}

bool page_edit_unsaved(const App& app) {
    return app.page.edit_active && page_edit_text(app) != app.page.edit_saved_text;
}

// Returns true when the leave is held back.
bool page_edit_holds(App& app, Way_Out leave) {
    // Opening a page would close the new page line: a typed name waits too.
    if (leave == Way_Out::Open && app.page.new_page_mode &&
        !input_text(app.page.new_page_input).empty()) {
        way_out_hold(app, Way_Out::None, Tab::Page, NEW_PAGE_HELD);
        return true;
    }
    if (!page_edit_unsaved(app)) return false;
    // A repeat of the same Esc or quit is let through once `way_out_before` already records it.
    if (leave != Way_Out::Open && app.way_out_before == leave) return false;
    // An open is held under Escape, so that the next Esc is the one that discards.
    way_out_hold(app, leave == Way_Out::Open ? Way_Out::Escape : leave, Tab::Page,
                 leave_held_text(leave));
    return true;
}

// The inverse of the split in `page_edit_try_start`, except for the carriage returns it dropped.
std::string page_edit_text(const App& app) {
    std::string text;
    for (std::size_t i = 0; i < app.page.edit_lines.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text += app.page.edit_lines[i].text;
    }
    return text;
}

void page_edit_refresh_preview(App& app) {
    Page_State& page = app.page;
    const std::string text = page_edit_text(app);
    // The old preview doc is freed before it is replaced, and only when one exists.
    if (page.edit_preview_valid) doc_destroy(&page.edit_preview);
    page.edit_preview = parse_page(text);
    page.edit_preview_valid = true;
    mark_dirty(app);
}

bool page_edit_line_event(App& app, const Input_Event& event) {
    Page_State& page = app.page;
    if (!row_valid(page)) return false;
    return input_handle(current_line(page), event);
}

// Scrolls just enough to keep `edit_row` in view, then keeps the scroll within 0 and line count
// minus height. For example, row 10 with scroll 0 and height 5 gives scroll 6. The height is at
// least 1, so it works before the first draw sets the rect.
void page_edit_clamp_scroll(App& app) {
    Page_State& page = app.page;
    const int64_t h = std::max<int64_t>(1, page.edit_source_rect.h);
    if (page.edit_row < page.edit_scroll) page.edit_scroll = page.edit_row;
    if (page.edit_row >= page.edit_scroll + h) page.edit_scroll = page.edit_row - h + 1;
    page.edit_scroll = std::min(std::max<int64_t>(page.edit_scroll, 0),
                                std::max<int64_t>(line_count(page) - h, 0));
}

void page_edit_move_row(App& app, int64_t delta) {
    Page_State& page = app.page;
    const int64_t count = line_count(page);
    if (count == 0) return;
    // Stops at the first or last line rather than wrapping.
    const int64_t row = std::clamp<int64_t>(page.edit_row + delta, 0, count - 1);
    if (row != page.edit_row) {
        // Keeps the same byte offset on the new line, cut to that line's length and moved back to
        // a character start. With no valid old row, it starts at 0.
        const int64_t cursor = row_valid(page) ? current_line(page).cursor : 0;
        page.edit_row = row;
        Text_Input& line = current_line(page);
        line.cursor = char_boundary(line.text, std::min(cursor, text_size(line)));
    }
    page_edit_clamp_scroll(app);
}

// The text from the cursor onward becomes a new line below, and the current row moves down onto
// it.
void page_edit_split_line(App& app) {
    Page_State& page = app.page;
    if (!row_valid(page)) return;
    Text_Input& line = current_line(page);
    const int64_t c = clamped_cursor(line);
    Text_Input rest = make_line(std::string_view(line.text).substr(static_cast<std::size_t>(c)));
    line.text.resize(static_cast<std::size_t>(c));
    line.cursor = c;
    page.edit_lines.insert(page.edit_lines.begin() + page.edit_row + 1, std::move(rest));
    page.edit_row += 1;
    page_edit_clamp_scroll(app);
    page_edit_refresh_preview(app);
}

// For example, with "x|y" and pasted "a\nb", the current line becomes "xa" and a new line "by" is
// inserted below it. The cursor ends after "b", and the row moves down by one per line feed.
// Without a line feed, the text goes in place and the cursor ends after it.
void page_edit_paste(App& app, std::string_view text) {
    Page_State& page = app.page;
    if (!row_valid(page)) return;
    Text_Input& line = current_line(page);
    const auto c = static_cast<std::size_t>(clamped_cursor(line));
    const std::string tail = line.text.substr(c);
    line.text.resize(c);
    std::size_t feed = text.find('\n');
    line.text += text.substr(0, feed);
    std::vector<Text_Input> added;
    while (feed != std::string_view::npos) {
        text.remove_prefix(feed + 1);
        feed = text.find('\n');
        added.push_back(make_line(text.substr(0, feed)));
    }
    // The old tail goes after the last pasted piece, and the cursor sits right before that tail.
    Text_Input& last = added.empty() ? line : added.back();
    last.cursor = text_size(last);
    last.text += tail;
    const auto at = page.edit_lines.begin() + page.edit_row + 1;
    page.edit_lines.insert(at, std::make_move_iterator(added.begin()),
                           std::make_move_iterator(added.end()));
    page.edit_row += static_cast<int64_t>(added.size());
    page_edit_clamp_scroll(app);
    page_edit_refresh_preview(app);
}

void page_edit_join_prev(App& app) {
    Page_State& page = app.page;
    // Does nothing on the first line, where there is no earlier line to join.
    if (page.edit_row <= 0 || page.edit_row >= line_count(page)) return;
    Text_Input& previous = page.edit_lines[static_cast<std::size_t>(page.edit_row - 1)];
    // The cursor lands at the join point, the old end of the previous line.
    previous.cursor = text_size(previous);
    previous.text += current_line(page).text;
    input_destroy(current_line(page));
    page.edit_lines.erase(page.edit_lines.begin() + page.edit_row);
    page.edit_row -= 1;
    page_edit_clamp_scroll(app);
    page_edit_refresh_preview(app);
}

void page_edit_join_next(App& app) {
    Page_State& page = app.page;
    if (page.edit_row < 0 || page.edit_row + 1 >= line_count(page)) return;
    Text_Input& line = current_line(page);
    // Joins only when the cursor is at the end of the line. The row stays the same, so the scroll
    // is left as it is.
    if (line.cursor < text_size(line)) return;
    Text_Input& next = page.edit_lines[static_cast<std::size_t>(page.edit_row + 1)];
    line.text += next.text;
    input_destroy(next);
    page.edit_lines.erase(page.edit_lines.begin() + page.edit_row + 1);
    page_edit_refresh_preview(app);
}

int64_t page_edit_preview_max_scroll(const App& app) {
    const Page_State& page = app.page;
    if (!page.edit_preview_valid) return 0;
    const int64_t width = std::max<int64_t>(1, page.edit_preview_rect.w);
    const int64_t height = std::max<int64_t>(1, page.edit_preview_rect.h);
    // Rows the preview lays out at its width, minus its height, and never below 0.
    return std::max<int64_t>(0, layout_row_count(page.edit_preview, width) - height);
}

void page_edit_save(App& app) {
    Page_State& page = app.page;
    if (!page_has_local_path(app)) {
        set_status(app, "no local page path", STATUS_MESSAGE_NS);
        return;
    }
    const std::string text = page_edit_text(app);
    // Through a temporary file renamed over the page, which keeps its mode:
    // a failed or interrupted save leaves the old page whole. The page was
    // opened as a regular file; what stands there now must be one too (a
    // link put in its place is not written through).
    struct stat st {};
    // A failed lstat, for example when the file was removed, still lets the save go ahead and
    // create the file anew.
    const bool regular = lstat(page.local_path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    if (!regular) {
        set_status(app, "page save failed", STATUS_MESSAGE_NS);
        return;
    }
    // Another program's change since the editor read or wrote the file is
    // not written over on one key: the user is told, and the next Ctrl+S
    // writes over what they were told of.
    Local_File disk = local_file_read(page.local_path, DISK_COMPARE_LIMIT);
    // The snapshot is updated to what is on disk now, so the next Ctrl+S compares equal and writes
    // over it.
    if (!same_file_state(disk, page.edit_disk)) {
        page.edit_disk = std::move(disk);
        set_status(app, CHANGED_ON_DISK, STATUS_MESSAGE_NS);
        return;
    }
    if (!file_write_atomic(page.local_path, text, 0644, File_Mode_Policy::Keep_Existing)) {
        set_status(app, "page save failed", STATUS_MESSAGE_NS);
        return;
    }
    // The shown page, the saved text and the snapshot all take the written text, so nothing reads
    // as unsaved or changed on disk afterwards.
    page.source_text = text;
    page.edit_saved_text = text;
    page.edit_disk = Local_File{true, text, true};
    page_parse_source(app);
    set_status(app, "saved " + page.local_path, STATUS_MESSAGE_NS);
    mark_dirty(app);
}

void page_edit_handle_event(App& app, const Input_Event& event) {
    Page_State& page = app.page;
    // Focus 0 is the source pane and 1 is the preview. Tab flips between the two.
    const bool source = page.edit_focus == 0;
    const int64_t source_h = std::max<int64_t>(1, page.edit_source_rect.h);
    const int64_t preview_h = std::max<int64_t>(1, page.edit_preview_rect.h);
    const int64_t preview_max = page_edit_preview_max_scroll(app);
    switch (event.kind) {
    // Escape, Enter and Delete return before the final `mark_dirty`. Their own calls either close
    // the editor or refresh the preview, which marks the screen dirty.
    case Event_Kind::Escape:
        if (!page_edit_holds(app, Way_Out::Escape)) page_edit_close(app);
        return;
    case Event_Kind::Tab:
    case Event_Kind::Back_Tab: page.edit_focus = 1 - page.edit_focus; break;
    case Event_Kind::Ctrl_S: page_edit_save(app); break;
    case Event_Kind::Enter:
        if (source) page_edit_split_line(app);
        return;
    case Event_Kind::Paste:
        if (!source) return;
        page_edit_paste(app, event.text);
        break;
    case Event_Kind::Backspace:
        if (!source) return;
        // Backspace at the start of a line joins the line onto the one above, instead of going to
        // the line input.
        if (row_valid(page) && current_line(page).cursor <= 0) {
            page_edit_join_prev(app);
            return;
        }
        if (page_edit_line_event(app, event)) page_edit_refresh_preview(app);
        break;
    case Event_Kind::Delete:
        if (source) page_edit_join_next(app);
        return;
    case Event_Kind::Up:
        if (source)
            page_edit_move_row(app, -1);
        else
            page.edit_preview_scroll = std::max<int64_t>(0, page.edit_preview_scroll - 1);
        break;
    case Event_Kind::Down:
        if (source)
            page_edit_move_row(app, 1);
        else
            page.edit_preview_scroll = std::min(page.edit_preview_scroll + 1, preview_max);
        break;
    case Event_Kind::Page_Up:
        if (source)
            page.edit_scroll = std::max<int64_t>(0, page.edit_scroll - source_h);
        else
            page.edit_preview_scroll = std::max<int64_t>(0, page.edit_preview_scroll - preview_h);
        break;
    case Event_Kind::Page_Down:
        if (source) {
            page.edit_scroll += source_h;
            page_edit_clamp_scroll(app);
        } else {
            page.edit_preview_scroll = std::min(page.edit_preview_scroll + preview_h, preview_max);
        }
        break;
    case Event_Kind::Rune:
    case Event_Kind::Left:
    case Event_Kind::Right:
    case Event_Kind::Home:
    case Event_Kind::End:
    case Event_Kind::Ctrl_U:
        // The preview is rebuilt only when the line input reports that it handled the key.
        if (source && page_edit_line_event(app, event)) page_edit_refresh_preview(app);
        break;
    default: return;
    }
    if (source) mark_dirty(app);
}
