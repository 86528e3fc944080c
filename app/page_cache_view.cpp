/*
 * Lists the pages held in the page cache as one text row each, and opens the chosen one. Filling
 * reads the entries from the config's cache and keeps them in `app.page.cache_entries` next to
 * `cache_list`, so a selected list index is also an index into the entries. Clearing always
 * empties both together. Keys reach the list only while the view is open, and opening an entry
 * closes the view before it loads the cached page.
 */
#include <algorithm>
#include <cstdio>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/pad_text.h"
#include "app/page.h"
#include "app/page_files.h"
#include "app/views.h"

// Builds one row from the first 8 hex digits of the node, the path padded to 44 columns, the size
// right-aligned in 8 columns and the age. A negative size shows as 0 bytes, and an empty age shows
// as "-".
std::string page_cache_row(const Page_Cache_Entry& entry) {
    const std::string node = hash_hex(entry.node).substr(0, 8);
    const std::string size = format_bytes(static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)));
    const std::string age = relative_time_ago(entry.time);
    // "%-44s" pads to 44 columns; the path may hold wide characters and marks.
    const std::string path = pad_columns(entry.path, 44);
    char sized[32];
    std::snprintf(sized, sizeof sized, "%8s", size.c_str());
    return node + "  " + path + " " + sized + "  " + (age.empty() ? "-" : age);
}

void page_cache_view_clear(App& app) {
    page_cache_entries_destroy(app.page.cache_entries);
    app.page.cache_entries.clear();
    list_clear(app.page.cache_list);
}

void page_cache_view_fill(App& app) {
    page_cache_view_clear(app);
    app.page.cache_entries = page_cache_list(app.config);
    for (const Page_Cache_Entry& entry : app.page.cache_entries)
        list_push(app.page.cache_list, page_cache_row(entry));
}

// Refused while the editor is active, so the list never opens over it.
void page_cache_toggle(App& app) {
    Page_State& page = app.page;
    if (page.edit_active) return;
    if (page.cache_view_open) {
        page.cache_view_open = false;
        page_cache_view_clear(app);
        set_status(app, "page cache closed", STATUS_MESSAGE_NS);
        return;
    }
    page.cache_view_open = true;
    page_cache_view_fill(app);
    set_status(app, "page cache  Enter open  c/Esc close", STATUS_MESSAGE_NS);
}

void page_cache_open_selected(App& app) {
    Page_State& page = app.page;
    const int64_t selected = page.cache_list.selected;
    if (selected < 0 || selected >= static_cast<int64_t>(page.cache_entries.size())) return;
    const Page_Cache_Entry& entry = page.cache_entries[static_cast<std::size_t>(selected)];
    // The node and path are copied before the view is cleared, because clearing destroys the entry
    // they come from.
    const Hash node = entry.node;
    const std::string path = entry.path;
    page.cache_view_open = false;
    page_cache_view_clear(app);
    if (!page_cache_try_open(app, node, true, path))
        set_status(app, "cached copy missing", STATUS_MESSAGE_NS);
}

// Returns false when the view is closed, or for a key it does not use, so the caller can pass that
// key on.
bool page_cache_keys(App& app, const Input_Event& event) {
    Page_State& page = app.page;
    if (!page.cache_view_open) return false;
    const int64_t rows = list_page_step(app);
    const auto entries = static_cast<int64_t>(page.cache_list.items.size());
    switch (event.kind) {
    case Event_Kind::Up: list_move(page.cache_list, -1, rows); break;
    case Event_Kind::Down: list_move(page.cache_list, 1, rows); break;
    case Event_Kind::Page_Up: list_move(page.cache_list, -rows, rows); break;
    case Event_Kind::Page_Down: list_move(page.cache_list, rows, rows); break;
    // The first and the last entry; the page under the list stays where it is.
    case Event_Kind::Home: list_move(page.cache_list, -entries, rows); break;
    case Event_Kind::End: list_move(page.cache_list, entries, rows); break;
    case Event_Kind::Enter: page_cache_open_selected(app); break;
    case Event_Kind::Escape: page_cache_toggle(app); break;
    default: return false;
    }
    return true;
}

