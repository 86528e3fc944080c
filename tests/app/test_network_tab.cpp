// The Network tab's list: order, filter, cap, the kept selection, and
// actions that find their peer again by hash.
#include <algorithm>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "app_fixture.h"
#include "net/sync_job.h"
#include "ui/text_width.h"

namespace {

Hash hash_of(uint8_t n) {
    Hash h{};
    h.fill(n);
    return h;
}

class Network_Tab : public App_Test {
protected:
    void add(uint8_t n, std::string name, Peer_Kind kind, double seen,
             std::optional<int64_t> cost = std::nullopt, uint8_t hops = 0) {
        Peer_Entry e;
        e.hash = hash_of(n);
        e.name = std::move(name);
        e.kind = kind;
        e.last_seen = seen;
        e.stamp_cost = cost;
        e.hops = hops;
        e.hops_known = hops != 0;
        app->directory.entries.push_back(e);
        app->directory.version += 1;
    }
    void rebuild() { refresh_network_list(*app, app->net_list.selected, app->net_list.scroll); }
    std::string row(int64_t i) const { return app->net_list.items.at(static_cast<std::size_t>(i)); }
    std::string status() const { return std::string(app->status_text); }
};

TEST_F(Network_Tab, RowsByViewOrderFilterAndCap) {
    const std::string h1 = hash_hex(hash_of(1));
    struct Case {
        const char* what;
        Net_View view;
        const char* filter;
        std::vector<std::string> rows;
    };
    add(1, "alice", Peer_Kind::Lxmf, 100, 8, 3);
    add(2, "Bob", Peer_Kind::Lxmf, 300);
    add(3, "", Peer_Kind::Lxmf, 200);
    add(4, "node one", Peer_Kind::Node, 50);
    add(5, "a very long peer name that does not fit", Peer_Kind::Lxmf, 50);
    const std::string b = "  Bob  " + hash_hex(hash_of(2)) + " hops=?";
    const std::string e = "  -  " + hash_hex(hash_of(3)) + " hops=?";
    const std::string a = "  alice  " + h1 + " cost=8 hops=3";
    const std::string l = "  a very l  " + hash_hex(hash_of(5)) + " hops=?";
    const Case cases[] = {
        {"newest first, names cut to 8 columns", Net_View::Lxmf, "", {"-- LXMF --", b, e, a, l}},
        {"the view picks the kind", Net_View::Nomad, "",
         {"-- NomadNet --", "  node one  " + hash_hex(hash_of(4)) + " hops=?"}},
        {"no peers of the kind", Net_View::Propagation, "",
         {"-- Propagation --", "No peers in this view"}},
        {"upper-case filter, trimmed", Net_View::Lxmf, "  BO ", {"-- LXMF --", b}},
        {"an empty name is matched by -", Net_View::Lxmf, "-", {"-- LXMF --", e}},
        {"hex digits of the hash", Net_View::Lxmf, "0101", {"-- LXMF --", a}},
        {"nothing matches", Net_View::Lxmf, "zzz", {"-- LXMF --", "No matches"}},
    };
    for (const Case& c : cases) {
        app->net_view = c.view;
        app->peer_filter_input.text = c.filter;
        rebuild();
        EXPECT_EQ(app->net_list.items, c.rows) << c.what;
        ASSERT_EQ(app->net_rows.size(), c.rows.size()) << c.what;
        ASSERT_EQ(app->net_row_hashes.size(), c.rows.size()) << c.what;
        EXPECT_EQ(app->net_rows[0], -1);
    }
}

TEST_F(Network_Tab, CapSummarisesTheRest) {
    for (int i = 0; i < 30; ++i) add(static_cast<uint8_t>(i + 1), "p", Peer_Kind::Lxmf, i);
    app->net_view = Net_View::Lxmf;
    // Before the first frame: one row, so the cap is 24.
    rebuild();
    ASSERT_EQ(app->net_list.items.size(), 26u);
    EXPECT_EQ(row(25), "  ... +6 more (narrow/filter or scroll cap)");
    EXPECT_EQ(app->net_rows[25], -1);
    // The selection rests on the first peer row, not the heading.
    EXPECT_EQ(app->net_list.selected, 1);
}

TEST_F(Network_Tab, SelectionFollowsItsPeerAcrossRebuilds) {
    app->net_view = Net_View::Lxmf;
    app->list_rect = Rect{1, 2, 60, 10};
    for (int i = 0; i < 20; ++i) add(static_cast<uint8_t>(i + 1), "p", Peer_Kind::Lxmf, 100 + i);
    rebuild();
    network_move(*app, 5, 10);
    ASSERT_EQ(app->net_list.selected, 6);
    const Hash chosen = app->net_row_hashes[6];
    // A newer peer moves every row down by one; the chosen peer stays at the
    // same screen row.
    add(50, "new", Peer_Kind::Lxmf, 1000);
    refresh_network_if_changed(*app);
    EXPECT_EQ(app->net_row_hashes[static_cast<std::size_t>(app->net_list.selected)], chosen);
    EXPECT_EQ(app->net_list.selected - app->net_list.scroll, 6);

    // Filtered out: the selection keeps its row position.
    app->peer_filter_input.text = "new";
    app->filter_gen += 1;
    refresh_network_if_changed(*app);
    EXPECT_EQ(app->net_list.selected, 1);
}

TEST_F(Network_Tab, NamesAreCutOnlyByThePaneTheTabHas) {
    add(1, "Anonymous Peer", Peer_Kind::Node, 100);
    add(2, "Bob Test Node", Peer_Kind::Node, 200);
    const auto shows = [&](const std::string& name) {
        for (const std::string& r : app->net_list.items)
            if (r.starts_with("  " + name + "  ")) return true;
        return false;
    };
    // Built before the first frame: no width known yet.
    refresh_all_views(*app);
    EXPECT_TRUE(shows("Anonymou"));
    // The first frame rebuilds for its pane: whole names, heading on top.
    Cell_Buffer buffer = buffer_create(120, 30);
    app_draw(buffer, *app);
    EXPECT_TRUE(shows("Anonymous Peer"));
    EXPECT_TRUE(shows("Bob Test Node"));
    EXPECT_EQ(app->net_list.scroll, 0);
    EXPECT_NE(buffer_row_text(buffer, 2).find("-- NomadNet --"), std::string::npos);

    // At 80 columns they stay whole (the hash gives way); a narrower
    // terminal cuts them, a wider one shows them whole again.
    buffer = buffer_create(80, 30);
    app_draw(buffer, *app);
    EXPECT_TRUE(shows("Bob Test Node"));
    buffer = buffer_create(50, 30);
    app_draw(buffer, *app);
    EXPECT_TRUE(shows("Bob Test"));
    buffer = buffer_create(120, 30);
    app_draw(buffer, *app);
    EXPECT_TRUE(shows("Bob Test Node"));

    // From the Conversations tab, whose narrower list pane drew last.
    app_dispatch(*app, rune('1'));
    app_draw(buffer, *app);
    ASSERT_LT(app->list_rect.w, 50);
    add(3, "Carol Long Name", Peer_Kind::Node, 300);
    app_dispatch(*app, rune('2'));
    EXPECT_TRUE(shows("Carol Long Name"));
    EXPECT_TRUE(shows("Anonymous Peer"));
    EXPECT_EQ(app->net_list.scroll, 0);
}

// The node and sync lines of the right pane wrap in it: at 80 and 120
// columns the "none" node label and a long failed sync read whole, in the
// NomadNet view and on the propagation dashboard, and the selected peer's
// hash still follows them.
TEST_F(Network_Tab, NodeAndSyncLinesWrapInThePane) {
    add(1, "Node One", Peer_Kind::Node, 100);
    const std::string none = "Prop node: none (select in Network > Propagation)";
    const std::string failed = "Sync failed: no answer from the propagation node in time";
    // The pane's rows, trimmed and joined by blanks.
    const auto pane = [&](int64_t width) {
        Cell_Buffer buffer = draw_frame(width, 24);
        const Rect r = app->detail_rect;
        std::string text;
        for (int64_t y = r.y; y < r.y + r.h; ++y) {
            std::string row = buffer_row_text(buffer, y, r.x + 1, r.w - 2);
            row.erase(row.find_last_not_of(' ') + 1);
            if (!row.empty()) text += (text.empty() ? "" : " ") + row;
        }
        buffer_destroy(buffer);
        return text;
    };
    for (const int64_t width : {80, 120}) {
        for (const Net_View view : {Net_View::Nomad, Net_View::Propagation}) {
            SCOPED_TRACE(std::to_string(width) + " " + std::string(net_view_label(view)));
            app->net_view = view;
            app->filter_gen += 1;
            refresh_network_if_changed(*app);
            app->config.propagation_node.reset();
            app->session.sync_job = Sync_Job{};
            EXPECT_NE(pane(width).find(none), std::string::npos) << pane(width);

            app->config.propagation_node = hash_of(9);
            app->session.sync_job.node = hash_of(9);
            app->session.sync_job.status_code = Sync_Failed;
            app->session.sync_job.status_text = failed;
            app->session.sync_job.result_text = failed;
            const std::string text = pane(width);
            EXPECT_NE(text.find("Sync: " + failed), std::string::npos) << text;
            if (view == Net_View::Propagation) {
                EXPECT_NE(text.find("Last: " + failed), std::string::npos) << text;
                // At 80x24 the wrapped lines leave the table no room; the
                // list beside it holds the same nodes.
                if (width == 120) {
                    EXPECT_NE(text.find("Known propagation nodes"), std::string::npos) << text;
                }
            } else {
                EXPECT_NE(text.find("Hash: " + hash_hex(hash_of(1)).substr(0, 8)),
                          std::string::npos) << text;
            }
        }
    }
}

// A pane too narrow for a character, or for a wide one, is left blank: the
// wrapped lines never spill past its edge.
TEST(Network_Pane, WrappedLinesStayInsideANarrowPane) {
    for (const int64_t w : {2, 3}) {
        SCOPED_TRACE(w);
        Cell_Buffer buffer = buffer_create(12, 6);
        draw_pane_wrapped(buffer, Rect{0, 0, w, 6}, 0, "Sync: \xe6\x97\xa5\xe6\x9c\xac", Rgb{});
        const std::string blank(static_cast<std::size_t>(12 - w), ' ');
        for (int64_t y = 0; y < 6; ++y) EXPECT_EQ(buffer_row_text(buffer, y, w), blank) << y;
        buffer_destroy(buffer);
    }
}

// Lines at their own rows while there is room; short of it the blank rows
// nearest the bottom give way first, then lines from the last up (the kept
// one last), and the rows a left-out line frees hold blank rows again. A
// table's rows only fill rows the others leave free.
TEST(Network_Pane, BlankRowsGiveWayBeforeALine) {
    const std::vector<Pane_Line> lines = {{.text = "a", .own_row = 0},
                                          {.text = "b", .own_row = 2, .gap = 1},
                                          {.text = "ccccc ccccc", .own_row = 4, .gap = 1},
                                          {.text = "k", .own_row = 7, .gap = 1, .kept = true}};
    const std::vector<Pane_Line> table = {{.text = "heading", .cut = true},
                                          {.text = "row one", .cut = true, .fill = true},
                                          {.text = "row two", .cut = true, .fill = true},
                                          {.text = "row three", .cut = true, .fill = true},
                                          {.text = "k", .own_row = 9, .gap = 1, .kept = true}};
    struct Case {
        const char* what;
        const std::vector<Pane_Line>& lines;
        int64_t end;
        int64_t fill_end;
        std::vector<int64_t> rows;
    };
    const Case cases[] = {
        {"room for all: own rows", lines, 10, 10, {0, 2, 4, 7}},
        {"the bottom blank rows go first", lines, 7, 7, {0, 2, 4, 6}},
        {"then the ones above", lines, 6, 6, {0, 2, 3, 5}},
        {"packed tight", lines, 5, 5, {0, 1, 2, 4}},
        {"a line left out frees rows for a blank", lines, 4, 4, {0, 2, -1, 3}},
        {"the last lines go first", lines, 2, 2, {0, -1, -1, 1}},
        {"the kept line goes last", lines, 1, 1, {-1, -1, -1, 0}},
        {"no rows", lines, 0, 0, {-1, -1, -1, -1}},
        {"the table fills free rows", table, 10, 10, {0, 1, 2, 3, 9}},
        {"up to the next line's blank row", table, 4, 4, {0, 1, -1, -1, 3}},
        {"and not from fill_end on", table, 10, 2, {0, 1, -1, -1, 9}},
        {"moving no line", table, 2, 2, {0, -1, -1, -1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pane_line_rows(c.lines, 5, 0, c.end, c.fill_end), c.rows) << c.what;
}

// Every line of the right pane wraps in it: at 80 and 40 columns each key
// hint, the counts and the node lines read whole or give way whole, never cut;
// the selected peer's whole hash stays in the pane, in every view; the blank
// rows between the lines give way before a line does, and the lines give way
// from the bottom up; at 120 columns every line keeps its row.
TEST_F(Network_Tab, EveryPaneLineWrapsAndTheSelectedHashStaysWhole) {
    add(1, "Bob", Peer_Kind::Lxmf, 100);
    add(2, "Node One", Peer_Kind::Node, 100);
    add(3, "PN", Peer_Kind::Propagation, 100);
    // The pane's rows above the entry box, trimmed.
    const auto rows = [&](int64_t width) {
        Cell_Buffer buffer = draw_frame(width, 24);
        const Rect r = app->detail_rect;
        std::vector<std::string> out;
        for (int64_t y = r.y; y < r.y + r.h - (app->peer_filter_mode ? 3 : 0); ++y) {
            std::string row = buffer_row_text(buffer, y, r.x, r.w);
            EXPECT_EQ(row.back(), ' ') << "past the pane: " << row;
            row.erase(row.find_last_not_of(' ') + 1);
            out.push_back(row.empty() ? row : row.substr(1));
        }
        buffer_destroy(buffer);
        return out;
    };
    // Joined by one blank, as the wrapped texts are once their breaks are.
    const auto squeeze = [](std::string text) {
        std::string out;
        for (char c : text)
            if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
        return out;
    };
    const std::string show = "show<=120 hot<=256  cold peers.msgpack";
    const std::string node = "Prop node: none (select in Network > Propagation)";
    const std::string stats = "hot:3 cold:0 lxmf:1 nodes:1 ann:0";
    const std::string sync = "Sync: Idle (no propagation node)";
    const std::string filter = "filter: ...";
    const std::string known = "Known propagation nodes";
    // The last line on screen: every line above it is there, none below.
    struct Case {
        Net_View view;
        int64_t width;
        bool filter;
        std::string last;
    };
    const Case cases[] = {
        {Net_View::Lxmf, 80, false, show},
        {Net_View::Lxmf, 80, true, sync},
        {Net_View::Lxmf, 40, false, node},
        {Net_View::Lxmf, 40, true, stats},
        {Net_View::Nomad, 80, false, show},
        {Net_View::Nomad, 40, false, stats},
        {Net_View::Propagation, 80, false, known},
        {Net_View::Propagation, 80, true, "No active propagation node"},
        {Net_View::Propagation, 40, false, stats},
        {Net_View::Propagation, 40, true, filter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::string(net_view_label(c.view)) +
                     (c.filter ? " filter" : ""));
        app->net_view = c.view;
        app->peer_filter_mode = c.filter;
        app->filter_gen += 1;
        refresh_network_if_changed(*app);
        const Hash peer = c.view == Net_View::Lxmf    ? hash_of(1)
                          : c.view == Net_View::Nomad ? hash_of(2)
                                                      : hash_of(3);
        const std::string keys = c.view == Net_View::Lxmf ? "/ search   Enter open conversation"
                                 : c.view == Net_View::Nomad
                                     ? "/ search   Enter/click open Nomad page"
                                     : "/ search   Enter set default PN   u sync";
        // Top down, in the order they give way from the bottom.
        std::vector<std::string> lines = {"View: " + std::string(net_view_label(c.view)),
                                          "l LXMF   n NomadNet   p Propagation", keys};
        if (c.filter) lines.push_back(filter);
        lines.push_back(stats);
        lines.push_back(node);
        if (c.view == Net_View::Propagation) {
            lines.insert(lines.end(), {"No active propagation node",
                                       "Press Enter to enter a 32-hex hash", known});
        } else {
            lines.insert(lines.end(), {sync, show});
        }
        const std::vector<std::string> pane = rows(c.width);
        std::string text;
        for (const std::string& row : pane) text += (text.empty() ? "" : " ") + row;
        text = squeeze(text);
        // The hash: the rows of digits after "Hash:", put together.
        const auto label = std::find(pane.begin(), pane.end(), "Hash:");
        ASSERT_NE(label, pane.end()) << text;
        std::string hash;
        for (auto it = label + 1; it != pane.end() && !it->empty(); ++it) hash += *it;
        EXPECT_EQ(hash, hash_hex(peer)) << text;
        const int64_t blank = std::count(pane.begin(), label, "");
        bool gone = false;
        for (const std::string& line : lines) {
            const std::string whole = squeeze(line);
            const std::string start = whole.substr(0, whole.find(' ', whole.find(' ') + 1));
            const bool shown = text.find(whole) != std::string::npos;
            // Shown whole, or given way whole.
            if (!shown) {
                EXPECT_EQ(text.find(start), std::string::npos) << line << "\n" << text;
            }
            EXPECT_EQ(shown, !gone) << line << "\n" << text;
            if (!shown && !gone) {
                // Left out only with no rows for it, even were the blank rows given up.
                const auto height = text_wrap_to_width(line, app->detail_rect.w - 2).size();
                EXPECT_GT(static_cast<int64_t>(height), blank) << line << "\n" << text;
            }
            gone = gone || line == c.last;
        }
    }
    app->peer_filter_mode = false;

    // Where everything fits, every line keeps its row.
    app->net_view = Net_View::Lxmf;
    app->filter_gen += 1;
    refresh_network_if_changed(*app);
    const std::vector<std::string> wide = rows(120);
    const std::vector<std::string> expected = {"View: LXMF",
                                               "l LXMF   n NomadNet   p Propagation",
                                               "/ search   Enter open conversation",
                                               "",
                                               "",
                                               "",
                                               "hot:3 cold:0 lxmf:1 nodes:1 ann:0",
                                               "",
                                               "Prop node: none (select in Network >",
                                               "Propagation)",
                                               "Sync: Idle (no propagation node)",
                                               "",
                                               "show<=120 hot<=256  cold peers.msgpack",
                                               "",
                                               "Hash:",
                                               hash_hex(hash_of(1))};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(wide[i], expected[i]) << i;
}

TEST_F(Network_Tab, MovingSkipsHeadingAndMessageRows) {
    app->net_view = Net_View::Lxmf;
    add(1, "a", Peer_Kind::Lxmf, 2);
    add(2, "b", Peer_Kind::Lxmf, 1);
    rebuild();
    EXPECT_EQ(app->net_list.selected, 1);
    network_keys(*app, key(Event_Kind::Up));
    EXPECT_EQ(app->net_list.selected, 0);
    network_keys(*app, key(Event_Kind::Down));
    EXPECT_EQ(app->net_list.selected, 1);
    network_keys(*app, key(Event_Kind::Page_Down));
    EXPECT_EQ(app->net_list.selected, 2);
    // Enter on the heading does nothing outside the Propagation view.
    app->net_list.selected = 0;
    network_activate_selected(*app);
    EXPECT_FALSE(app->prop_hash_mode);
    app->net_view = Net_View::Propagation;
    network_activate_selected(*app);
    EXPECT_TRUE(app->prop_hash_mode);
    EXPECT_EQ(status(), "enter 32-hex propagation node hash");
}

TEST_F(Network_Tab, ActionsFindThePeerByHash) {
    app->net_view = Net_View::Propagation;
    add(1, "propagation", Peer_Kind::Propagation, 2);
    add(2, "propagation", Peer_Kind::Propagation, 1);
    rebuild();
    app->net_list.selected = 2; // the older node, hash 2
    // The directory reorders behind the list's back: index 1 is now node 1.
    std::swap(app->directory.entries[0], app->directory.entries[1]);
    network_activate_selected(*app);
    ASSERT_TRUE(app->config.propagation_node.has_value());
    EXPECT_EQ(*app->config.propagation_node, hash_of(2));
    EXPECT_EQ(status(), "propagation node set " + hash_hex(hash_of(2)));
    // The list was rebuilt and marks the chosen node.
    EXPECT_EQ(row(app->net_list.selected).substr(0, 2), "* ");

    // Evicted: nothing acts, and the user is told.
    app->directory.entries.clear();
    network_activate_selected(*app);
    EXPECT_EQ(status(), "peer no longer in the directory");
    EXPECT_EQ(*app->config.propagation_node, hash_of(2));
    EXPECT_FALSE(network_click_is_node(*app));
}

TEST_F(Network_Tab, EnterOnAnLxmfPeerOpensItsConversation) {
    app->net_view = Net_View::Lxmf;
    add(7, "carol", Peer_Kind::Lxmf, 5);
    rebuild();
    network_keys(*app, key(Event_Kind::Enter));
    EXPECT_EQ(app->tab, Tab::Conversations);
    EXPECT_EQ(status(), "opened LXMF conversation");
    EXPECT_EQ(input_text(app->compose_to), hash_hex(hash_of(7)));
}

} // namespace
