// The propagation dashboard of the Network tab: the chosen node with its sync
// state, and every propagation node the directory knows.
#include <cstdio>
#include <string>

#include "app/epoch_time.h"
#include "app/net_tab.h"
#include "app/pad_text.h"
#include "net/sync_job.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

constexpr std::string_view TABLE_HEADING =
    "  hash                             hops last sync state           queue";

struct Dashboard_Painter {
    Cell_Buffer& buffer;
    Rect area;
    // Rows outside the area would land on the box's border: left out.
    void line(int64_t row, std::string_view text, Rgb fg) const {
        if (row < area.y || row >= area.y + area.h) return;
        const int64_t x = area.x;
        const int64_t w = area.w;
        const Theme& theme = theme_current();
        draw_text(buffer, x + 1, row, text_truncate_to_width(text, w - 2), fg, theme.bg, ATTR_NONE);
    }
};

} // namespace

std::string propagation_table_row(const App& app, const Peer_Entry& entry) {
    const bool chosen = app.config.propagation_node && entry.hash == *app.config.propagation_node;
    const std::string hops =
        entry.hops_known && entry.hops != 0 ? std::to_string(entry.hops) : std::string("?");
    std::string row(chosen ? "*" : " ");
    row += pad_columns(hash_hex(entry.hash), 32);
    row += ' ';
    row += pad_columns(hops, 4, true);
    row += ' ';
    row += pad_columns(age_or_dash(entry.last_seen), 9, true);
    row += ' ';
    row += pad_columns(chosen ? session_sync_status_line(app.session, &app.config) : "-", 15);
    row += ' ';
    row += pad_columns(chosen ? std::to_string(session_sync_queue_len(app.session)) : "-", 5, true);
    return row;
}

void draw_propagation_dashboard(App& app, Cell_Buffer& buffer, Rect area) {
    const Theme& theme = theme_current();
    const Dashboard_Painter paint{buffer, area};
    const int64_t y = area.y;
    const int64_t h = area.h;
    // The node and sync lines wrap, so a long name or sync result reads whole.
    const auto wrapped = [&](int64_t at, std::string_view text, Rgb fg) {
        return draw_pane_wrapped(buffer, area, at, text, fg);
    };
    int64_t row =
        wrapped(y, "Prop node: " + config_propagation_label(app.config, app.directory), theme.title) +
        1;
    const bool has_node = app.config.propagation_node.has_value();
    if (has_node) {
        row = wrapped(row, "Sync: " + session_sync_status_line(app.session, &app.config), theme.fg);
        const std::string& last = app.session.sync_job.result_text;
        if (!last.empty()) row = wrapped(row, "Last: " + last, theme.muted);
        const std::string next = session_sync_next_retry_line(app.session);
        if (!next.empty()) row = wrapped(row, "Next: " + next, theme.muted);
        row = wrapped(row, "Queue: " + std::to_string(session_sync_queue_len(app.session)),
                      theme.muted);
    } else {
        row = wrapped(row, "No active propagation node", theme.error);
    }
    if (!has_node && !app.prop_hash_mode)
        row = wrapped(row, "Press Enter to enter a 32-hex hash", theme.muted);
    row += 1;
    if (row >= y + h) return;
    paint.line(row++, "Known propagation nodes", theme.title);
    if (row >= y + h) return;
    paint.line(row++, TABLE_HEADING, theme.muted);
    const bool entry_box = app.prop_hash_mode || app.peer_filter_mode || app.url_edit_mode;
    const int64_t limit = entry_box ? y + h - 3 : y + h - 1;
    bool drawn = false;
    for (const Peer_Entry& entry : app.directory.entries) {
        if (entry.kind != Peer_Kind::Propagation) continue;
        if (row >= limit) break;
        paint.line(row++, propagation_table_row(app, entry), theme.fg);
        drawn = true;
    }
    if (!drawn && row < limit) paint.line(row, "No propagation nodes in directory", theme.muted);
}
