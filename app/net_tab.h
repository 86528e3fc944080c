// The Network tab: the peer list of the current view (rows, order, filter,
// cap, kept selection), moving over it, what Enter does on a row, the
// propagation node choice and the sync, and the tab's drawing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/pane_lines.h"

// Net_View to the Peer_Kind of its entries; Lxmf for any other value.
Peer_Kind net_view_peer_kind(Net_View view);
// The view's name from NET_VIEW_LABELS; LXMF's for any other value.
std::string_view net_view_label(Net_View view);

// Rebuilds net_list, net_rows and net_row_hashes from the directory, keeping
// the selected peer at its screen offset when it is still listed.
void refresh_network_list(App& app, int64_t previous_selected, int64_t previous_scroll);
// Selects the row of the peer with that hash, `offset` rows below the top
// of the pane as far as the list allows; false when no row holds it.
bool network_select_hash(App& app, const Hash& hash, int64_t offset, int64_t rows);
int64_t network_visible_rows(const App& app);
// The list pane's width for a body box `inner_width` columns wide inside.
int64_t network_list_width(int64_t inner_width);
// The list pane's width on this screen; the narrowest before the first frame.
int64_t network_pane_width(const App& app);
// Rebuilds the list when it was built for another pane (before the first
// frame, or the terminal was resized), so names are cut only by the width
// the tab really has.
void network_fit_pane(App& app);
void network_move(App& app, int64_t delta, int64_t rows);
// Moves the selection off heading and message rows in the direction of delta.
void network_keep_visible(App& app, int64_t delta, int64_t rows);
// A left click on the list pane's row (0 = its top row).
void network_click_row(App& app, int64_t row);
bool network_click_is_node(const App& app);

// The directory index of the peer behind a row, found again by the row's
// hash in the current directory: -1 for a row that is no peer, and also for
// a peer that has left the directory since the rows were built (then `gone`
// is set when given).
int64_t network_row_entry(const App& app, int64_t row, bool* gone = nullptr);

void network_activate_selected(App& app);
void set_propagation_from_selection(App& app);
void propagation_hash_prompt(App& app);
void sync_propagation_now(App& app);

// Orders entry indices newest last_seen first (an exchange sort; a NaN time
// never swaps).
void sort_by_last_seen(std::span<const Peer_Entry> entries, std::span<int64_t> indices);
// The longest prefix of text that fits in `width` columns.
std::string_view fit_column(std::string_view text, int64_t width);
// The filter of the peer list: the input's text without surrounding white
// space.
std::string_view peer_filter_text(const App& app);

// One row of the dashboard's table of propagation nodes.
std::string propagation_table_row(const App& app, const Peer_Entry& entry);
// The dashboard's lines, the first at `top` at the earliest: the chosen node
// and its sync state, then the known nodes, their table's rows filling the
// rows the pane has left.
std::vector<Pane_Line> propagation_dashboard_lines(const App& app, int64_t top);
