// The page browser's state: the page shown, its source or error, where it
// came from, and the open parts (cache view, editor, form).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lxmf/hex.h"
#include "micron/types.h"
#include "store/page_cache.h"
#include "ui/rect.h"
#include "ui/widgets.h"

struct Page_State {
    // The Micron text of the page shown; empty when none.
    std::string source_text;
    // Why the last fetch failed; shown in the body.
    std::string error_text;
    // The node the page came from.
    Hash node{};
    bool has_node = false;
    // The raw source is shown instead of the rendered page.
    bool show_source = false;
    // First body row shown.
    int64_t scroll = 0;
    // The focused link and form field, -1 none.
    int64_t focused_link = -1;
    int64_t focused_field = -1;
    // The cache view lists the cached pages instead of the page.
    bool cache_view_open = false;
    List_View cache_list{};
    // The local page editor is open.
    bool edit_active = false;
    // The new-page-name entry takes the keys.
    bool new_page_mode = false;
    Text_Input new_page_input{};

    // The parsed page and the request path it is shown under.
    Doc doc;
    std::string page_path;
    // The file on disk of a page opened from disk; empty for a fetched page.
    std::string local_path;
    // That file was read whole and clean, so saving it back loses nothing.
    bool local_whole = false;
    // The cache view's entries, row for row.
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
};
