// The page browser's state: the page shown, its source or error, where it
// came from, and the open parts (cache view, editor, form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/local_file.h"
#include "lxmf/hex.h"
#include "micron/markup.h"
#include "micron/request.h"
#include "micron/types.h"
#include "store/page_cache.h"
#include "ui/rect.h"
#include "ui/widgets.h"

// One clickable piece of the painted page. The texts are views into the
// spans of the Doc that was painted.
struct Page_Hit {
    // Layout row, counted from the first row of the whole layout.
    int64_t row = 0;
    // Screen columns x0 <= x < x1.
    int64_t x0 = 0;
    int64_t x1 = 0;
    std::string_view url;
    std::string_view link_field_spec;
    // The field's number for a field, -1 for a link or partial.
    int64_t field_index = -1;
};

// One form field of the loaded page; its index is the field's number.
struct Page_Form_Field {
    Field_Kind kind = Field_Kind::None;
    std::string name;
    // Typed text, or what a set checkbox or radio button sends.
    std::string value;
    std::string label;
    bool checked = false;
    int64_t width = FIELD_DEFAULT_WIDTH;
    bool masked = false;
};

struct Page_State {
    // The parsed page shown.
    Doc doc;
    // Where links and fields landed on the last paint of the page body.
    std::vector<Page_Hit> hits;
    // The focused link and form field, -1 none; never both.
    int64_t focused_link = -1;
    // The cleaned Micron text of the page shown; empty when none.
    std::string source_text;
    // Request path of the page shown (or of the failed fetch).
    std::string page_path;
    // Variables and fields of the page shown (or of the failed fetch), as
    // its URL and a reload carry them.
    Request_Data request;
    // The names of its fields typed into masked form fields: sent like the
    // others, never shown. Set and cleared only together with the request.
    std::vector<std::string> request_masked;
    // Those of the page fetch under way: they become the page's own only
    // when its page (or this node's cached copy) is shown.
    Request_Data fetch_request;
    std::vector<std::string> fetch_masked;
    // The node the page came from.
    Hash node{};
    bool has_node = false;
    // The raw source is shown instead of the rendered page.
    bool show_source = false;
    // First body row shown.
    int64_t scroll = 0;
    // Why the last fetch failed; shown in the body.
    std::string error_text;
    std::vector<Page_Form_Field> form_fields;
    int64_t focused_field = -1;
    // The file on disk of a page opened from disk.
    std::string local_path;
    // That file was read whole and clean, so saving it back loses nothing.
    bool local_whole = false;
    // The local page editor is open.
    bool edit_active = false;
    // The new-page-name entry takes the keys.
    bool new_page_mode = false;
    Text_Input new_page_input{};
    // The cache view lists the cached pages instead of the page.
    bool cache_view_open = false;
    List_View cache_list{};
    std::vector<Page_Cache_Entry> cache_entries;

    // The local page editor: the pane with the keys (0 source, 1 preview),
    // one line input per source line, the current line, the scrolls, the
    // preview parsed from the lines, and the panes of the last draw.
    int64_t edit_focus = 0;
    std::vector<Text_Input> edit_lines;
    int64_t edit_row = 0;
    int64_t edit_scroll = 0;
    int64_t edit_preview_scroll = 0;
    Doc edit_preview;
    bool edit_preview_valid = false;
    Rect edit_source_rect{};
    Rect edit_preview_rect{};
    // The editor text as opened or last saved: lines that differ from it are
    // unsaved.
    std::string edit_saved_text;
    // The page file as the editor last read, wrote or was warned of. A save
    // writes over that and nothing else, so a change another program made is
    // never lost unasked.
    Local_File edit_disk;
};
