// The Interfaces tab: merging interface lists, the card line, the path table
// lines and expiries, and the layout of cards and table.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/ifaces_tab.h"
#include "app/views.h"
#include "app_fixture.h"
#include "lxmf/wall_clock.h"
#include "net/interfaces.h"
#include "support/test_env.h"

namespace {

Interface_Entry iface(std::string name, bool online, uint64_t rx = 0) {
    return Interface_Entry{std::move(name), "Backbone (unix)", online, true, rx, 0, rx / 100, 0};
}

std::vector<std::string> names(const std::vector<Iface_View>& cache) {
    std::vector<std::string> out;
    for (const Iface_View& v : cache) out.push_back(v.name);
    return out;
}

TEST(Iface_Cache, MergesSortsAndDropsOnTheThirdAbsence) {
    std::vector<Iface_View> cache;
    EXPECT_FALSE(apply_iface_infos(cache, {}));
    const std::vector<Interface_Entry> first = {iface("zeta", true), iface("alpha", false)};
    EXPECT_TRUE(apply_iface_infos(cache, first));
    EXPECT_EQ(names(cache), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_FALSE(apply_iface_infos(cache, first));

    // zeta missing twice stays with its last values; back in between resets
    // its count; a third absence in a row drops it.
    const std::vector<Interface_Entry> only_alpha = {iface("alpha", false, 2048)};
    EXPECT_TRUE(apply_iface_infos(cache, only_alpha));
    EXPECT_FALSE(apply_iface_infos(cache, only_alpha));
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[1].missed, 2);
    EXPECT_TRUE(cache[1].online);
    EXPECT_TRUE(apply_iface_infos(cache, first));
    EXPECT_EQ(cache[1].missed, 0);
    for (int i = 0; i < 2; ++i) apply_iface_infos(cache, only_alpha);
    EXPECT_TRUE(apply_iface_infos(cache, only_alpha));
    EXPECT_EQ(names(cache), (std::vector<std::string>{"alpha"}));

    // A new interface takes its sorted place; a changed label counts.
    std::vector<Interface_Entry> more = {iface("alpha", false, 2048), iface("al", true)};
    EXPECT_TRUE(apply_iface_infos(cache, more));
    EXPECT_EQ(names(cache), (std::vector<std::string>{"al", "alpha"}));
    more[0].label = "TCP";
    EXPECT_TRUE(apply_iface_infos(cache, more));
    EXPECT_EQ(cache[1].label, "TCP");
}

TEST(Iface_Card, LineFields) {
    Iface_View v{{"bus", "Backbone (unix)", true, true, 1536, 10, 7, 1}, 0};
    EXPECT_EQ(iface_card_line(v), "up      on:yes en:yes  rx 1.5KiB (7p)  tx 10B (1p)");
    v.online = false;
    EXPECT_EQ(iface_card_line(v), "enabled on:no en:yes  rx 1.5KiB (7p)  tx 10B (1p)");
    v.enabled = false;
    EXPECT_EQ(iface_card_line(v), "down    on:no en:no  rx 1.5KiB (7p)  tx 10B (1p)");
}

TEST(Path_Table, ExpiryLabels) {
    const double now = 1'700'000'000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double expiry;
        const char* want;
    } cases[] = {
        {0, ""},           {-5, ""},           {nan, ""},
        {inf, ""},         {1e300, ""},        {now - 1, "expired"},
        {now, "expired"},  {now + 89.9, "exp 89s"}, {now + 90, "exp 1m"},
        {now + 5399, "exp 89m"}, {now + 5400, "exp 1h"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_expiry_label_at(c.expiry, now), c.want) << c.expiry;
}

TEST(Path_Table, LineFormats) {
    Path_Table_Entry e;
    e.destination.fill(0x11);
    e.next_hop.fill(0x22);
    e.has_next_hop = true;
    e.hops = 3;
    e.interface = "Local Bus";
    e.learned = wall_clock_seconds() - 120;
    e.expires = wall_clock_seconds() + 7200;
    const std::string dest = hash_hex(e.destination);
    EXPECT_EQ(path_table_line(e), dest + " 2222222222222222 3  Local Bus  2m ago   exp 1h");
    // No next hop, no interface name, no expiry: the expiry column is left out.
    e.has_next_hop = false;
    e.interface.clear();
    e.expires = 0;
    EXPECT_EQ(path_table_line(e), dest + " -                3  -          2m ago");
    // Times that are no times show "-".
    e.learned = std::numeric_limits<double>::quiet_NaN();
    e.expires = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(path_table_line(e), dest + " -                3  -          -");
    // So do times past the year 9999, inside the 64-bit range or not.
    for (const double learned : {1e15, 1e300, std::numeric_limits<double>::infinity()}) {
        e.learned = learned;
        EXPECT_EQ(path_table_line(e), dest + " -                3  -          -") << learned;
    }
}

class Interfaces_Tab : public App_Test {
protected:
    std::vector<std::string> draw(int64_t w, int64_t h) {
        Cell_Buffer buffer = buffer_create(w, h);
        draw_interfaces(*app, buffer, Rect{0, 0, w, h});
        std::vector<std::string> lines;
        for (int64_t y = 0; y < h; ++y) lines.push_back(buffer_row_text(buffer, y));
        buffer_destroy(buffer);
        return lines;
    }
};

TEST_F(Interfaces_Tab, CardsAndTableLayout) {
    // Inner height 11: no path table, the hint on the last inner row.
    std::vector<std::string> lines = draw(80, 13);
    EXPECT_NE(lines[1].find("No interfaces yet"), std::string::npos);
    EXPECT_NE(lines[11].find("[/] path table needs taller window"), std::string::npos);
    EXPECT_EQ(app->detail_rect, Rect{});

    // Inner height 20: a table of 10 rows; seven interfaces in 10 card rows
    // show two cards and the footer; a scroll past the end is lowered.
    for (int i = 0; i < 7; ++i)
        app->iface_cache.push_back(
            Iface_View{{"if" + std::to_string(i), "Backbone (unix)", i == 0, true, 0, 0, 0, 0}, 0});
    app->iface_scroll = 9;
    app->path_table_ok = true;
    lines = draw(80, 22);
    EXPECT_EQ(app->list_rect, (Rect{1, 1, 78, 10}));
    EXPECT_EQ(app->detail_rect, (Rect{1, 11, 78, 10}));
    EXPECT_EQ(app->iface_scroll, 5);
    EXPECT_NE(lines[2].find("if5"), std::string::npos);
    EXPECT_NE(lines[10].find("6-7 / 7"), std::string::npos);
    EXPECT_NE(lines[11].find("path table (0)"), std::string::npos);
    EXPECT_NE(lines[12].find("No known paths"), std::string::npos);

    app->path_table_ok = false;
    lines = draw(80, 22);
    EXPECT_NE(lines[12].find("Path table unavailable"), std::string::npos);

    // A name with control bytes reaches the cells cleaned.
    app->iface_cache.assign(1, Iface_View{{"evil\033[2J\x07", "x", true, true, 0, 0, 0, 0}, 0});
    lines = draw(80, 22);
    EXPECT_NE(lines[2].find("evil [2J "), std::string::npos) << lines[2];
}

// Opening the tab reads the counters afresh: the cache may hold those of
// the last time the tab was shown, long ago.
TEST_F(Interfaces_Tab, OpeningTheTabShowsCurrentCounters) {
    write_bus_config(root + "/rns.conf", root + "/bus");
    ASSERT_TRUE(session_create(app->session, app->config, "t", false)) << app->session.status_text;
    ASSERT_TRUE(session_start(app->session)) << app->session.status_text;
    app->online = true;
    // A second node on the bus, for the traffic to go to.
    Config peer_config = config_default();
    config_apply_cli_overrides(peer_config, root + "/peer", "", root + "/rns.conf");
    Session peer;
    ASSERT_TRUE(session_create(peer, peer_config, "p", false)) << peer.status_text;
    ASSERT_TRUE(session_start(peer)) << peer.status_text;
    ASSERT_TRUE(refresh_iface_cache(*app));
    ASSERT_FALSE(app->iface_cache.empty());
    const uint64_t tx_before = app->iface_cache[0].tx_bytes;
    for (int i = 0; i < 3; ++i) session_announce(app->session);

    app->tab = Tab::Network;
    app_on_event(*app, rune('4'));
    ASSERT_EQ(app->tab, Tab::Interfaces);
    std::array<Interface_Entry, 64> now{};
    ASSERT_GT(session_list_ifaces(app->session, now), 0u);
    EXPECT_GT(now[0].tx_bytes, tx_before);
    EXPECT_EQ(app->iface_cache[0].tx_bytes, now[0].tx_bytes);
    session_close(peer);
    config_destroy_strings(peer_config);
}

} // namespace
