// Moving over the Network tab's list and finding the peer behind a row.
#include <algorithm>

#include "app/frame.h"
#include "app/net_tab.h"

namespace {

// A peer row is one in range whose directory index is not -1.
bool is_peer_row(const App& app, int64_t row) {
    return row >= 0 && row < static_cast<int64_t>(app.net_rows.size()) &&
           app.net_rows[static_cast<std::size_t>(row)] >= 0;
}

} // namespace

int64_t network_row_entry(const App& app, int64_t row, bool* gone) {
    if (gone != nullptr) *gone = false;
    // The row is checked against net_row_hashes separately, so it cannot index past the end of
    // that vector.
    if (!is_peer_row(app, row) || row >= static_cast<int64_t>(app.net_row_hashes.size()))
        return -1;
    // The directory may have reordered or evicted its entries since the rows
    // were built: the row's hash names the peer, not its old index.
    const Hash& hash = app.net_row_hashes[static_cast<std::size_t>(row)];
    const std::vector<Peer_Entry>& entries = app.directory.entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].hash == hash) return static_cast<int64_t>(i);
    if (gone != nullptr) *gone = true;
    return -1;
}

int64_t network_visible_rows(const App& app) {
    return body_list_rows(app);
}

void network_move(App& app, int64_t delta, int64_t rows) {
    list_move(app.net_list, delta, rows);
    network_keep_visible(app, delta, rows);
}

// The selection walks at most n steps in the direction of delta, and 0 counts as down. The walk
// stops on the first peer row. When it reaches either end first, the selection stays on the
// heading or notice row there.
void network_keep_visible(App& app, int64_t delta, int64_t rows) {
    const int64_t n = static_cast<int64_t>(app.net_rows.size());
    if (n == 0) return;
    const int64_t step = delta >= 0 ? 1 : -1;
    List_View& list = app.net_list;
    for (int64_t i = 0; i < n; ++i) {
        if (list.selected < 0 || list.selected >= n) return;
        if (is_peer_row(app, list.selected)) {
            list_ensure_visible(list, rows);
            return;
        }
        const int64_t next = list.selected + step;
        if (next < 0 || next >= n) return;
        list.selected = next;
    }
    list_ensure_visible(list, rows);
}

bool network_click_is_node(const App& app) {
    const int64_t index = network_row_entry(app, app.net_list.selected);
    return index >= 0 &&
           app.directory.entries[static_cast<std::size_t>(index)].kind == Peer_Kind::Node;
}

// A click selects the row and then moves down off a non-peer row. A Node row is activated at once
// and fetches its page. Any other kind is only selected.
void network_click_row(App& app, int64_t row) {
    const int64_t rows = network_visible_rows(app);
    list_select_row(app.net_list, row, rows);
    network_keep_visible(app, 0, rows);
    if (network_click_is_node(app)) network_activate_selected(app);
}
