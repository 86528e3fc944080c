// Building the Network tab's list from the peer directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/list_filter.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "store/config_load.h"
#include "ui/layout_rules.h"
#include "ui/text_width.h"

namespace {

constexpr int64_t MIN_LIST_WIDTH = 24;

// The three vectors stay index-aligned: a row's text, its directory index (-1 for headings and
// notices) and its hash.
void push_row(App& app, std::string_view text, int64_t entry, const Hash& hash) {
    list_push(app.net_list, text);
    app.net_rows.push_back(entry);
    app.net_row_hashes.push_back(hash);
}

// Both the lower-cased name ('-' when empty) and the hex hash are searched for the filter, which
// is used as given.
bool matches_filter(const Peer_Entry& entry, std::string_view filter) {
    if (filter.empty()) return true;
    const std::string name = lower_runes(entry.name.empty() ? std::string_view("-") : entry.name);
    if (name.find(filter) != std::string::npos) return true;
    return hash_hex(entry.hash).find(filter) != std::string::npos;
}

// A name shows whole up to this many columns before the hash keeps all of
// its digits; a cut hash ends in an ellipsis (the detail pane shows it whole).
constexpr int64_t NAME_COLUMNS_KEPT = 16;
constexpr int64_t HASH_DIGITS_KEPT = 8;

std::string peer_row_text(const App& app, const Peer_Entry& entry, int64_t width, bool fitted) {
    const bool chosen = app.config.propagation_node && entry.kind == Peer_Kind::Propagation &&
                        entry.hash == *app.config.propagation_node;
    std::string tail;
    if (entry.stamp_cost) tail += " cost=" + std::to_string(*entry.stamp_cost);
    tail += ' ';
    tail += peer_hops_label(entry);
    // The list's selection mark, the marker and its blank, the gap and the
    // tail; before the first frame the width is not known and nothing but
    // the name is cut.
    const int64_t room = fitted ? width - 6 - static_cast<int64_t>(tail.size()) : INT64_MAX / 2;
    // The name gets at least 16 columns when the room allows it, but it is never so wide that
    // fewer than 8 hash digits and the ellipsis are left. Its floor is 8 columns.
    const int64_t name_width =
        fitted ? std::min(std::max(label_column_width(width), NAME_COLUMNS_KEPT),
                          std::max<int64_t>(room - HASH_DIGITS_KEPT - 1, 8))
               : label_column_width(width);
    const std::string_view name =
        fit_column(entry.name.empty() ? std::string_view("-") : entry.name, name_width);
    const std::string hex = hash_hex(entry.hash);
    const int64_t hash_width = room - text_width(name);

    std::string row(chosen ? "*" : " ");
    row += ' ';
    row += name;
    row += "  ";
    // Example: with room 47 and a name 20 columns wide, hash_width is 27. A longer hex keeps
    // max(26, 8) = 26 digits and adds the ellipsis, 27 columns in all.
    if (hash_width >= static_cast<int64_t>(hex.size()))
        row += hex;
    else
        row += hex.substr(0, static_cast<std::size_t>(
                                 std::max<int64_t>(hash_width - 1, HASH_DIGITS_KEPT))) +
               "\u2026";
    row += tail;
    return row;
}

// The selection when the previous peer is not listed any more: the same row
// position, moved down off a heading or message row when a peer row follows.
void keep_row_position(App& app, int64_t selected, int64_t scroll, int64_t rows) {
    List_View& list = app.net_list;
    const int64_t n = static_cast<int64_t>(app.net_rows.size());
    list.selected = std::min(std::max<int64_t>(selected, 0), n - 1);
    list.scroll = std::min(std::max<int64_t>(scroll, 0), std::max<int64_t>(n - 1, 0));
    list_ensure_visible(list, rows);
    if (app.net_rows[static_cast<std::size_t>(list.selected)] >= 0) return;
    for (int64_t i = list.selected + 1; i < n; ++i) {
        if (app.net_rows[static_cast<std::size_t>(i)] < 0) continue;
        list.selected = i;
        list_ensure_visible(list, rows);
        return;
    }
}

} // namespace

// Example: an inner width of 100 gives min(66, 80) = 66. An inner width of 50 gives min(40, 30) =
// 30, which leaves 20 columns beside the list.
int64_t network_list_width(int64_t inner_width) {
    return std::min(std::max<int64_t>(2 * inner_width / 3, 40),
                    std::max<int64_t>(inner_width - 20, MIN_LIST_WIDTH));
}

int64_t network_pane_width(const App& app) {
    // The body's box takes a column on each side.
    if (app.screen_width <= 0) return MIN_LIST_WIDTH;
    return std::max(network_list_width(app.screen_width - 2), MIN_LIST_WIDTH);
}

Peer_Kind net_view_peer_kind(Net_View view) {
    switch (view) {
    case Net_View::Nomad: return Peer_Kind::Node;
    case Net_View::Propagation: return Peer_Kind::Propagation;
    default: return Peer_Kind::Lxmf;
    }
}

std::string_view net_view_label(Net_View view) {
    const auto index = static_cast<std::size_t>(view);
    return index < std::size(NET_VIEW_LABELS) ? NET_VIEW_LABELS[index] : NET_VIEW_LABELS[0];
}

std::string_view peer_filter_text(const App& app) {
    return trim_unicode_space(input_text(app.peer_filter_input));
}

std::string_view fit_column(std::string_view text, int64_t width) {
    return text_truncate_to_width(text, width);
}

void sort_by_last_seen(std::span<const Peer_Entry> entries, std::span<int64_t> indices) {
    const std::size_t n = indices.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (entries[static_cast<std::size_t>(indices[j])].last_seen >
                entries[static_cast<std::size_t>(indices[i])].last_seen)
                std::swap(indices[i], indices[j]);
}

// The hash of the previously selected peer row is saved before the vectors are cleared. The list
// is then refilled in this order: the heading, the matching peers of the view newest first up to
// the cap, and then a notice row. The saved peer is selected again at the same offset in the pane,
// or, when it is gone, the old row position is kept.
void refresh_network_list(App& app, int64_t previous_selected, int64_t previous_scroll) {
    const int64_t s = previous_selected;
    const int64_t c = previous_scroll;
    std::optional<Hash> kept;
    if (s >= 0 && s < static_cast<int64_t>(app.net_rows.size()) &&
        app.net_rows[static_cast<std::size_t>(s)] >= 0)
        kept = app.net_row_hashes[static_cast<std::size_t>(s)];

    list_clear(app.net_list);
    app.net_rows.clear();
    app.net_row_hashes.clear();

    const Peer_Kind kind = net_view_peer_kind(app.net_view);
    const std::string filter = list_filter_text(app.peer_filter_input);
    push_row(app, "-- " + std::string(net_view_label(app.net_view)) + " --", -1, Hash{});

    const int64_t rows = network_visible_rows(app);
    const int64_t width = network_pane_width(app);
    // network_fit_pane compares these with the current pane to know when a rebuild is needed.
    app.net_built_width = width;
    app.net_built_rows = rows;
    const int64_t cap = list_row_cap(rows);

    const std::vector<Peer_Entry>& entries = app.directory.entries;
    std::vector<int64_t> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == kind && matches_filter(entries[i], filter))
            candidates.push_back(static_cast<int64_t>(i));
    sort_by_last_seen(entries, candidates);

    int64_t added = 0;
    int64_t more = 0;
    // Candidates past the cap are only counted, and the "more" row reports them.
    for (const int64_t index : candidates) {
        if (added >= cap) {
            more += 1;
            continue;
        }
        const Peer_Entry& entry = entries[static_cast<std::size_t>(index)];
        push_row(app, peer_row_text(app, entry, width, app.screen_width > 0), index, entry.hash);
        added += 1;
    }
    if (added == 0)
        push_row(app, filter.empty() ? "No peers in this view" : "No matches", -1, Hash{});
    else if (more > 0)
        push_row(app, "  ... +" + std::to_string(more) + " more (narrow/filter or scroll cap)", -1,
                 Hash{});

    // s - c is the old selection's row within the pane, so the peer stays at the same place on
    // screen.
    if (kept && network_select_hash(app, *kept, s - c, rows)) return;
    keep_row_position(app, s, c, rows);
}

// Example: with 100 rows, 20 visible, a match at row 50 and an offset of 5, the scroll becomes 45.
// A match at row 98 with an offset of 2 wants 96, but the scroll is clamped to 80 so the last page
// stays full.
bool network_select_hash(App& app, const Hash& hash, int64_t offset, int64_t rows) {
    const int64_t n = static_cast<int64_t>(app.net_rows.size());
    for (int64_t e = 0; e < n; ++e) {
        if (app.net_rows[static_cast<std::size_t>(e)] < 0 ||
            app.net_row_hashes[static_cast<std::size_t>(e)] != hash)
            continue;
        List_View& list = app.net_list;
        list.selected = e;
        list.scroll = std::max<int64_t>(e - std::max<int64_t>(offset, 0), 0);
        list.scroll = std::min(list.scroll, std::max<int64_t>(n - rows, 0));
        list_ensure_visible(list, rows);
        return true;
    }
    return false;
}

namespace {

// Rebuilds the list where it stands and notes what it was built from.
void rebuild_network_list(App& app) {
    refresh_network_list(app, app.net_list.selected, app.net_list.scroll);
    app.dir_version_seen = app.directory.version;
    app.filter_gen_seen = app.filter_gen;
}

} // namespace

// A rebuild happens when the directory version or the filter generation has moved, or when the
// list has no rows yet.
void refresh_network_if_changed(App& app) {
    if (app.directory.version == app.dir_version_seen && app.filter_gen == app.filter_gen_seen &&
        !app.net_list.items.empty())
        return;
    rebuild_network_list(app);
}

void network_fit_pane(App& app) {
    if (app.net_built_width == network_pane_width(app) &&
        app.net_built_rows == network_visible_rows(app))
        return;
    rebuild_network_list(app);
}

void show_network_tab(App& app) {
    set_tab(app, Tab::Network);
    rebuild_network_list(app);
}
