// The Network tab: the peer list on the left; on the right the view, its
// keys, the filter, the directory's counts and the propagation node with
// its sync state, or the propagation dashboard.
#include <algorithm>
#include <string>

#include "app/message_text.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "net/sync_job.h"
#include "ui/layout_rules.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

// One line of the right pane from column x + 1, cut by bytes; a row below
// the pane (on the box's border) is left out.
void pane_line(Cell_Buffer& buffer, const Rect& r, int64_t row, std::string_view text, Rgb fg) {
    if (row < r.y || row >= r.y + r.h) return;
    const Theme& theme = theme_current();
    draw_text(buffer, r.x + 1, row, clip_text(text, r.w - 2), fg, theme.bg, ATTR_NONE);
}

} // namespace

int64_t draw_pane_wrapped(Cell_Buffer& buffer, const Rect& area, int64_t row,
                          std::string_view text, Rgb fg) {
    const Theme& theme = theme_current();
    const int64_t columns = area.w - 2;
    for (const std::string_view line : text_wrap_to_width(text, columns)) {
        // Cut again: a pane too narrow for one character gets a row each.
        if (row >= area.y && row < area.y + area.h)
            draw_text(buffer, area.x + 1, row, text_truncate_to_width(line, columns), fg, theme.bg,
                      ATTR_NONE);
        ++row;
    }
    return row;
}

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

    const bool propagation = app.net_view == Net_View::Propagation;
    pane_line(buffer, R, R.y, "View: " + std::string(net_view_label(app.net_view)), theme.title);
    pane_line(buffer, R, R.y + 1, "l LXMF   n NomadNet   p Propagation", theme.muted);
    std::string_view keys = "/ search   Enter/click open Nomad page";
    if (propagation) keys = "/ search   Enter set default PN   u sync";
    // Enter on an LXMF peer opens its conversation; a click only selects.
    if (app.net_view == Net_View::Lxmf) keys = "/ search   Enter open conversation";
    pane_line(buffer, R, R.y + 2, keys, theme.muted);
    const std::string_view filter = peer_filter_text(app);
    if (app.peer_filter_mode || !filter.empty())
        pane_line(buffer, R, R.y + 4,
                  "filter: " + std::string(filter.empty() ? std::string_view("...") : filter),
                  theme.highlight_fg);
    pane_line(buffer, R, R.y + 6, session_stats_line(app.session, app.directory), theme.muted);

    // Below the node and sync lines, which may take more rows than one each.
    int64_t row = R.y + 8;
    if (propagation) {
        draw_propagation_dashboard(app, buffer, Rect{R.x, R.y + 8, R.w, R.h - 8});
    } else {
        row = draw_pane_wrapped(buffer, R, row,
                                "Prop node: " + config_propagation_label(app.config, app.directory),
                                theme.fg);
        row = draw_pane_wrapped(buffer, R, row,
                                "Sync: " + session_sync_status_line(app.session, &app.config),
                                theme.muted);
        pane_line(buffer, R, row + 1,
                  "show<=" + std::to_string(list_row_cap(std::max<int64_t>(L.h, 1))) +
                      " hot<=" + std::to_string(PEER_HOT_LIMIT) + "  cold peers.msgpack",
                  theme.muted);
        row += 2;
    }

    // The list may cut a long name's hash: the selected peer's is whole here
    // (the Propagation view's table has them whole).
    const int64_t selected = app.net_list.selected;
    if (!propagation && selected >= 0 && selected < static_cast<int64_t>(app.net_rows.size()) &&
        app.net_rows[static_cast<std::size_t>(selected)] >= 0) {
        row = std::max(R.y + 14, row + 1);
        pane_line(buffer, R, row, "Hash:", theme.muted);
        const std::string hex = hash_hex(app.net_row_hashes[static_cast<std::size_t>(selected)]);
        const std::size_t step = static_cast<std::size_t>(std::max<int64_t>(R.w - 2, 8));
        for (std::size_t at = 0; at < hex.size(); at += step)
            pane_line(buffer, R, ++row, hex.substr(at, step), theme.fg);
    }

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
