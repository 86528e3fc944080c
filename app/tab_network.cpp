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

int64_t draw_pane_wrapped(Cell_Buffer& buffer, const Rect& area, int64_t row, std::string_view text,
                          Rgb fg) {
    const Theme& theme = theme_current();
    const int64_t columns = area.w - 2;
    const std::vector<std::string_view> lines = text_wrap_to_width(text, columns);
    const int64_t end = row + static_cast<int64_t>(lines.size());
    // Half a line would read as the whole of it: one that does not fit is left out.
    if (row < area.y || end > area.y + area.h) return end;
    for (const std::string_view line : lines)
        // Cut again: a pane too narrow for one character gets a row each.
        draw_text(buffer, area.x + 1, row++, text_truncate_to_width(line, columns), fg, theme.bg,
                  ATTR_NONE);
    return end;
}

namespace {

// The table of the dashboard shows a node's whole hash after its "*" mark.
constexpr int64_t TABLE_HASH_COLUMNS = 33;

// The right pane's lines above the selected peer's hash, each wrapped in the
// pane: a line keeps its row while the lines above it fit, else it follows
// them. Rows from `end` on are left out (0 rows: nothing is drawn, the rows
// are only counted). Returns the row after the last line.
int64_t draw_pane_lines(App& app, Cell_Buffer& buffer, const Rect& R, int64_t end) {
    const Theme& theme = theme_current();
    const Rect shown{R.x, R.y, R.w, std::max<int64_t>(end - R.y, 0)};
    // A line at its own row, or below the one before it with `gap` rows between.
    int64_t row = R.y;
    const auto line = [&](int64_t own_row, int64_t gap, std::string_view text, Rgb fg) {
        row = draw_pane_wrapped(buffer, shown, std::max(own_row, row + gap), text, fg);
    };
    const bool propagation = app.net_view == Net_View::Propagation;
    line(R.y, 0, "View: " + std::string(net_view_label(app.net_view)), theme.title);
    line(R.y + 1, 0, "l LXMF   n NomadNet   p Propagation", theme.muted);
    std::string_view keys = "/ search   Enter/click open Nomad page";
    if (propagation) keys = "/ search   Enter set default PN   u sync";
    // Enter on an LXMF peer opens its conversation; a click only selects.
    if (app.net_view == Net_View::Lxmf) keys = "/ search   Enter open conversation";
    line(R.y + 2, 0, keys, theme.muted);
    const std::string_view filter = peer_filter_text(app);
    if (app.peer_filter_mode || !filter.empty())
        line(R.y + 4, 1,
             "filter: " + std::string(filter.empty() ? std::string_view("...") : filter),
             theme.highlight_fg);
    line(R.y + 6, 1, session_stats_line(app.session, app.directory), theme.muted);
    if (propagation) {
        const int64_t top = std::max(R.y + 8, row + 1);
        return draw_propagation_dashboard(app, buffer,
                                          Rect{R.x, top, R.w, shown.y + shown.h - top});
    }
    line(R.y + 8, 1, "Prop node: " + config_propagation_label(app.config, app.directory), theme.fg);
    line(row, 0, "Sync: " + session_sync_status_line(app.session, &app.config), theme.muted);
    const int64_t rows = list_row_cap(std::max<int64_t>(app.list_rect.h, 1));
    line(row, 1,
         "show<=" + std::to_string(rows) + " hot<=" + std::to_string(PEER_HOT_LIMIT) +
             "  cold peers.msgpack",
         theme.muted);
    return row;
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
    if (!show_hash) {
        // The dashboard's last row stays blank unless the entry box is below it.
        draw_pane_lines(app, buffer, R, propagation && !entry_box ? bottom - 1 : bottom);
    } else {
        int64_t at = bottom - hash_rows;
        if (!propagation)
            at = std::min(std::max(R.y + 14, draw_pane_lines(app, buffer, R, R.y) + 1), at);
        draw_pane_lines(app, buffer, R, at - 1);
        const Rect hash_area{R.x, R.y, R.w, bottom - R.y};
        draw_pane_wrapped(buffer, hash_area,
                          draw_pane_wrapped(buffer, hash_area, at, "Hash:", theme.muted), hex,
                          theme.fg);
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
