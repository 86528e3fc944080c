// The page browser's state: the page shown, its source or error, where it
// came from, and the open parts (cache view, editor, form).
#pragma once

#include <cstdint>
#include <string>

#include "lxmf/hex.h"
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
};
