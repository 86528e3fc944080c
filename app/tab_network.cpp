// The Network tab: the peer list on the left; on the right the view, its
// keys, the filter, the directory's counts and the propagation node with
// its sync state, or the propagation dashboard.
#include <algorithm>
#include <string>
#include <vector>

#include "app/message_text.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "net/sync_job.h"
#include "ui/layout_rules.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

// The table of the dashboard shows a node's whole hash after its "*" mark.
constexpr int64_t TABLE_HASH_COLUMNS = 33;

// The right pane's lines above the selected peer's hash: each keeps its row
// while the lines above it fit, else it follows them.
std::vector<Pane_Line> network_pane_lines(const App& app, const Rect& R) {
    const Theme& theme = theme_current();
    const bool propagation = app.net_view == Net_View::Propagation;
    std::vector<Pane_Line> lines;
    lines.push_back({.text = "View: " + std::string(net_view_label(app.net_view)),
                     .fg = theme.title,
                     .own_row = R.y});
    lines.push_back(
        {.text = "l LXMF   n NomadNet   p Propagation", .fg = theme.muted, .own_row = R.y + 1});
    std::string_view keys = "/ search   Enter/click open Nomad page";
    if (propagation) keys = "/ search   Enter set default PN   u sync";
    // Enter on an LXMF peer opens its conversation; a click only selects.
    if (app.net_view == Net_View::Lxmf) keys = "/ search   Enter open conversation";
    lines.push_back({.text = std::string(keys), .fg = theme.muted, .own_row = R.y + 2});
    const std::string_view filter = peer_filter_text(app);
    if (app.peer_filter_mode || !filter.empty())
        lines.push_back(
            {.text = "filter: " + std::string(filter.empty() ? std::string_view("...") : filter),
             .fg = theme.highlight_fg,
             .own_row = R.y + 4,
             .gap = 1});
    lines.push_back({.text = session_stats_line(app.session, app.directory),
                     .fg = theme.muted,
                     .own_row = R.y + 6,
                     .gap = 1});
    if (propagation) {
        for (Pane_Line& line : propagation_dashboard_lines(app, R.y + 8))
            lines.push_back(std::move(line));
        return lines;
    }
    lines.push_back({.text = "Prop node: " + config_propagation_label(app.config, app.directory),
                     .fg = theme.fg,
                     .own_row = R.y + 8,
                     .gap = 1});
    lines.push_back(
        {.text = "Sync: " + session_sync_status_line(app.session, &app.config), .fg = theme.muted});
    const int64_t rows = list_row_cap(std::max<int64_t>(app.list_rect.h, 1));
    lines.push_back({.text = "show<=" + std::to_string(rows) +
                             " hot<=" + std::to_string(PEER_HOT_LIMIT) + "  cold peers.msgpack",
                     .fg = theme.muted,
                     .gap = 1});
    return lines;
}

} // namespace

void draw_network(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    draw_box(buffer, body, "network", true);
    const Rect inner = rect_inset(body, 1);
    const int64_t w = inner.w;
    const auto [L, R] = rect_split_left(inner, network_list_width(w));
    app.list_rect = L;
    app.detail_rect = R;
    network_fit_pane(app);
    draw_list(buffer, L, app.net_list);
    fill_rect(buffer, R.x, R.y, R.w, R.h, ' ', theme.fg, theme.bg);

    const bool entry_box = app.url_edit_mode || app.prop_hash_mode || app.peer_filter_mode;
    const int64_t bottom = R.y + R.h - (entry_box ? 3 : 0);
    const bool propagation = app.net_view == Net_View::Propagation;

    // The list may cut a long name's hash: the selected peer's is whole here,
    // and the other lines give way to it. The Propagation view's table has the
    // hashes whole when it is wide enough; a pane too short for it shows none.
    const int64_t selected = app.net_list.selected;
    const bool peer_row = selected >= 0 && selected < static_cast<int64_t>(app.net_rows.size()) &&
                          app.net_rows[static_cast<std::size_t>(selected)] >= 0;
    const std::string hex =
        peer_row ? hash_hex(app.net_row_hashes[static_cast<std::size_t>(selected)]) : "";
    const int64_t hash_rows = 1 + static_cast<int64_t>(text_wrap_to_width(hex, R.w - 2).size());
    const bool show_hash =
        peer_row && !(propagation && R.w - 2 >= TABLE_HASH_COLUMNS) && hash_rows <= bottom - R.y;
    std::vector<Pane_Line> lines = network_pane_lines(app, R);
    if (show_hash) {
        lines.push_back({.text = "Hash:",
                         .fg = theme.muted,
                         .own_row = propagation ? bottom - hash_rows : R.y + 14,
                         .gap = 1,
                         .kept = true});
        lines.push_back({.text = hex, .fg = theme.fg, .kept = true});
    }
    // The dashboard's table leaves the last row blank unless the entry box is below it.
    draw_pane_lines(buffer, Rect{R.x, R.y, R.w, bottom - R.y}, lines,
                    propagation && !entry_box ? bottom - 1 : bottom);

    // "g" opens the URL entry here too; a page address needs the whole width.
    if (app.url_edit_mode) {
        draw_input(buffer, Rect{inner.x, inner.y + inner.h - 3, inner.w, 3}, app.url_input,
                   "page URL", true);
        return;
    }
    const Rect box{R.x, R.y + R.h - 3, R.w, 3};
    if (app.prop_hash_mode)
        draw_input(buffer, box, app.prop_hash_input, "propagation node hash", true);
    else if (app.peer_filter_mode)
        draw_input(buffer, box, app.peer_filter_input, "search", true);
}
