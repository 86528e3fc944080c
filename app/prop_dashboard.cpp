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

int64_t draw_propagation_dashboard(App& app, Cell_Buffer& buffer, Rect area) {
    const Theme& theme = theme_current();
    const int64_t y = area.y;
    const int64_t end = area.y + area.h;
    // The lines wrap, so a long name or sync result reads whole; the table's
    // rows are cut to the pane, one row a node.
    const auto wrapped = [&](int64_t at, std::string_view text, Rgb fg) {
        return draw_pane_wrapped(buffer, area, at, text, fg);
    };
    const auto table_line = [&](int64_t at, std::string_view text, Rgb fg) {
        if (at >= y && at < end)
            draw_text(buffer, area.x + 1, at, text_truncate_to_width(text, area.w - 2), fg,
                      theme.bg, ATTR_NONE);
        return at + 1;
    };
    int64_t row = wrapped(y, "Prop node: " + config_propagation_label(app.config, app.directory),
                          theme.title) +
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
    if (row >= end) return row;
    row = wrapped(row, "Known propagation nodes", theme.title);
    if (row >= end) return row;
    row = table_line(row, TABLE_HEADING, theme.muted);
    bool drawn = false;
    for (const Peer_Entry& entry : app.directory.entries) {
        if (entry.kind != Peer_Kind::Propagation) continue;
        if (row >= end) break;
        row = table_line(row, propagation_table_row(app, entry), theme.fg);
        drawn = true;
    }
    if (!drawn && row < end) row = wrapped(row, "No propagation nodes in directory", theme.muted);
    return row;
}
