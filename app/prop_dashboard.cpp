// The propagation dashboard of the Network tab: the chosen node with its sync
// state, and every propagation node the directory knows.
#include <cstdio>
#include <string>
#include <vector>

#include "app/epoch_time.h"
#include "app/net_tab.h"
#include "app/pad_text.h"
#include "net/sync_job.h"
#include "ui/theme.h"

namespace {

// These are the column labels over the rows that propagation_table_row builds.
constexpr std::string_view TABLE_HEADING =
    "  hash                             hops last sync state           queue";

} // namespace

std::string propagation_table_row(const App& app, const Peer_Entry& entry) {
    // A node counts as chosen only when a propagation node is configured and its hash matches this
    // entry.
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
    // Sync state and queue length belong only to the chosen node. Every other row shows "-" in
    // those columns.
    row += pad_columns(chosen ? session_sync_status_line(app.session, &app.config) : "-", 15);
    row += ' ';
    row += pad_columns(chosen ? std::to_string(session_sync_queue_len(app.session)) : "-", 5, true);
    return row;
}

std::vector<Pane_Line> propagation_dashboard_lines(const App& app, int64_t top) {
    const Theme& theme = theme_current();
    // The lines wrap, so a long name or sync result reads whole; the table's
    // rows are cut to the pane, one row a node.
    std::vector<Pane_Line> lines;
    // The title keeps row `top`, and each gap of 1 is a blank row that pane_line_rows gives up
    // first when space runs short.
    lines.push_back({.text = "Prop node: " + config_propagation_label(app.config, app.directory),
                     .fg = theme.title,
                     .own_row = top,
                     .gap = 1});
    const bool has_node = app.config.propagation_node.has_value();
    if (has_node) {
        lines.push_back({.text = "Sync: " + session_sync_status_line(app.session, &app.config),
                         .fg = theme.fg,
                         .gap = 1});
        // A sync run with another node says nothing of this one.
        if (session_sync_for_node(app.session, &app.config)) {
            const std::string& last = app.session.sync_job.result_text;
            if (!last.empty()) lines.push_back({.text = "Last: " + last, .fg = theme.muted});
            const std::string next = session_sync_next_retry_line(app.session);
            if (!next.empty()) lines.push_back({.text = "Next: " + next, .fg = theme.muted});
        }
        lines.push_back({.text = "Queue: " + std::to_string(session_sync_queue_len(app.session)),
                         .fg = theme.muted});
    } else {
        lines.push_back({.text = "No active propagation node", .fg = theme.error, .gap = 1});
    }
    // The hash hint appears only when no node is set and hash entry is not already open.
    if (!has_node && !app.prop_hash_mode)
        lines.push_back({.text = "Press Enter to enter a 32-hex hash", .fg = theme.muted});
    lines.push_back({.text = "Known propagation nodes", .fg = theme.title, .gap = 1});
    // The heading is cut but not a fill line, so it claims rows like the text above it. The table
    // rows below only use rows the others leave free.
    lines.push_back({.text = std::string(TABLE_HEADING), .fg = theme.muted, .cut = true});
    bool any = false;
    for (const Peer_Entry& entry : app.directory.entries) {
        if (entry.kind != Peer_Kind::Propagation) continue;
        // Only directory entries of kind Propagation become table rows, one cut row per node, in
        // directory order.
        lines.push_back(
            {.text = propagation_table_row(app, entry), .fg = theme.fg, .cut = true, .fill = true});
        any = true;
    }
    // With no propagation entries, this plain line replaces the empty table.
    if (!any) lines.push_back({.text = "No propagation nodes in directory", .fg = theme.muted});
    return lines;
}
