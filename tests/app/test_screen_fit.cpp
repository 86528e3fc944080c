// Screens drawn into a buffer: the Network tab's lines and the propagation
// dashboard stay inside their box at low heights, the URL entry is drawn
// where it takes the keys, the texts say what the keys and jobs do, and the
// page scroll stays within the page.
#include <string>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/net_tab.h"
#include "app/page.h"
#include "app/views.h"
#include "app_fixture.h"
#include "micron/layout.h"
#include "net/page_job.h"

namespace {

class Screen_Fit : public App_Test {
protected:
    std::string screen(const Cell_Buffer& buffer) {
        std::string text;
        for (int64_t y = 0; y < buffer.height; ++y) text += buffer_row_text(buffer, y) + "\n";
        return text;
    }
    void press(const Input_Event& event) { app_dispatch(*app, event); }
    void add_peer(uint8_t fill, Peer_Kind kind, const char* name) {
        Hash h{};
        h.fill(fill);
        directory_upsert(app->directory, h, Hash{}, kind, name, std::nullopt, 1);
    }
    void load_page(int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
        Hash node{};
        node.fill(0xab);
        page_apply_content(*app, node, "/page/long.mu",
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
};

TEST_F(Screen_Fit, NetworkLinesNeverDrawOverTheBoxBorder) {
    for (uint8_t i = 1; i <= 6; ++i) add_peer(i, Peer_Kind::Propagation, "pn");
    add_peer(9, Peer_Kind::Lxmf, "alice");
    Hash chosen{};
    chosen.fill(1);
    const struct {
        const char* what;
        Net_View view;
        bool node_set;
        bool hash_entry;
    } states[] = {
        {"lxmf", Net_View::Lxmf, false, false},
        {"nomad", Net_View::Nomad, true, false},
        {"dashboard", Net_View::Propagation, false, false},
        {"dashboard with node", Net_View::Propagation, true, false},
        {"dashboard with hash entry", Net_View::Propagation, false, true},
    };
    for (const auto& s : states) {
        app->net_view = s.view;
        app->config.propagation_node.reset();
        if (s.node_set) app->config.propagation_node = chosen;
        app->prop_hash_mode = s.hash_entry;
        refresh_network_list(*app, 0, 0);
        for (int64_t h : {10, 11, 12, 13, 15, 24}) {
            SCOPED_TRACE(std::string(s.what) + " at height " + std::to_string(h));
            Cell_Buffer b = draw_frame(80, h);
            // The box's bottom border row: box-drawing characters only.
            const std::string border = buffer_row_text(b, h - 2);
            EXPECT_EQ(border.find_first_of("abcdefghijklmnopqrstuvwxyz0123456789:"),
                      std::string::npos)
                << border;
            buffer_destroy(b);
        }
    }
}

TEST_F(Screen_Fit, UrlEntryOpenedOnTheNetworkTabIsDrawnThere) {
    add_peer(4, Peer_Kind::Node, "harbour");
    app->net_view = Net_View::Nomad;
    show_network_tab(*app);
    Cell_Buffer b = draw_frame(80, 24);
    buffer_destroy(b);
    press(key(Event_Kind::Down));
    press(rune('g'));
    ASSERT_TRUE(app->url_edit_mode);
    ASSERT_EQ(app->tab, Tab::Network);
    b = draw_frame(80, 24);
    const std::string shown = screen(b);
    buffer_destroy(b);
    EXPECT_NE(shown.find("page URL"), std::string::npos) << shown;
    // The whole prefilled address fits the box.
    EXPECT_NE(shown.find("04040404040404040404040404040404:/page/index.mu"), std::string::npos)
        << shown;
    // On a tab that does not draw it the entry takes no key; back on the
    // Network tab it is drawn again with its text.
    press(Input_Event{.kind = Event_Kind::Mouse, .x = 61, .y = 0, .button = 0, .pressed = true});
    EXPECT_EQ(app->tab, Tab::Guide);
    press(rune('2'));
    ASSERT_EQ(app->tab, Tab::Network);
    b = draw_frame(80, 24);
    EXPECT_NE(screen(b).find("04040404040404040404040404040404:/page/index.mu"), std::string::npos);
    buffer_destroy(b);
}

TEST_F(Screen_Fit, TextsSayWhatTheKeysAndJobsDo) {
    app->net_view = Net_View::Lxmf;
    Cell_Buffer b = draw_frame(140, 24);
    std::string shown = screen(b);
    buffer_destroy(b);
    EXPECT_NE(shown.find("/ search   Enter open conversation"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Nomad page"), std::string::npos) << shown;
    app->net_view = Net_View::Nomad;
    b = draw_frame(140, 24);
    shown = screen(b);
    buffer_destroy(b);
    EXPECT_NE(shown.find("/ search   Enter/click open Nomad page"), std::string::npos) << shown;

    // A file download's progress box does not call it a page.
    app->tab = Tab::Page;
    Page_Job& job = app->session.page_job;
    for (bool file : {false, true}) {
        job.active = true;
        job.file = file;
        job.path = file ? "/file/data.bin" : "/page/index.mu";
        b = draw_frame(80, 24);
        shown = screen(b);
        buffer_destroy(b);
        EXPECT_EQ(shown.find("Fetching NomadNet page") != std::string::npos, !file) << shown;
        EXPECT_EQ(shown.find("Downloading file") != std::string::npos, file) << shown;
    }
    job = Page_Job{};
}

TEST_F(Screen_Fit, PageScrollStaysWithinThePage) {
    app->tab = Tab::Page;
    load_page(100);
    // 80 x 24: the box's inside is 20 rows, the header and a page body of 19.
    Cell_Buffer b = draw_frame(80, 24);
    buffer_destroy(b);
    ASSERT_EQ(app->detail_rect.h, 20);
    const int64_t last = layout_row_count(app->page.doc, app->detail_rect.w) - 19;
    ASSERT_GT(last, 60);
    const struct {
        Input_Event event;
        int64_t want;
    } steps[] = {
        {key(Event_Kind::End), last},        {key(Event_Kind::Page_Down), last},
        {key(Event_Kind::Down), last},       {rune(']'), last},
        {key(Event_Kind::Up), last - 1},     {key(Event_Kind::Home), 0},
        // A page step is the 19 rows shown: paging skips none.
        {key(Event_Kind::Page_Up), 0},       {key(Event_Kind::Page_Down), 19},
        {rune('['), 18},
    };
    for (const auto& s : steps) {
        press(s.event);
        EXPECT_EQ(app->page.scroll, s.want) << static_cast<int>(s.event.kind);
    }
    // The wheel stops at the end too.
    app->page.scroll = last;
    press(Input_Event{.kind = Event_Kind::Mouse, .x = 5, .y = 5, .wheel = 1});
    EXPECT_EQ(app->page.scroll, last);

    // The raw source: 100 lines and the empty one after the last break.
    press(rune('s'));
    ASSERT_TRUE(app->page.show_source);
    press(key(Event_Kind::End));
    EXPECT_EQ(app->page.scroll, 101 - 19);
    b = draw_frame(80, 24);
    EXPECT_NE(screen(b).find("line 99"), std::string::npos);
    buffer_destroy(b);

    // A page shorter than the body does not scroll at all.
    load_page(3);
    press(key(Event_Kind::Page_Down));
    press(key(Event_Kind::End));
    EXPECT_EQ(app->page.scroll, 0);
}

// The Guide ends at its last line, as a page does, and pages like one.
TEST_F(Screen_Fit, GuideScrollStaysWithinTheGuide) {
    app->tab = Tab::Guide;
    // 80 x 24: the box's inside is 20 rows.
    Cell_Buffer b = draw_frame(80, 24);
    buffer_destroy(b);
    const int64_t last = static_cast<int64_t>(GUIDE_LINE_COUNT) - 20;
    for (int i = 0; i < 180; ++i) press(key(Event_Kind::Down));
    EXPECT_EQ(app->guide_scroll, last);
    b = draw_frame(80, 24);
    std::string shown = screen(b);
    buffer_destroy(b);
    EXPECT_NE(shown.find(guide_lines().back()), std::string::npos) << shown;
    const struct {
        Input_Event event;
        int64_t want;
    } steps[] = {
        {key(Event_Kind::Up), last - 1},     {key(Event_Kind::Home), 0},
        {key(Event_Kind::Page_Up), 0},       {key(Event_Kind::Page_Down), 20},
        {key(Event_Kind::Page_Down), 40},    {key(Event_Kind::Page_Down), 60},
        {key(Event_Kind::Page_Down), last},
        {key(Event_Kind::Page_Up), last - 20}, {key(Event_Kind::End), last},
    };
    for (const auto& s : steps) {
        press(s.event);
        EXPECT_EQ(app->guide_scroll, s.want) << static_cast<int>(s.event.kind);
    }
    // The wheel stops at the end too.
    press(Input_Event{.kind = Event_Kind::Mouse, .x = 5, .y = 5, .wheel = 1});
    EXPECT_EQ(app->guide_scroll, last);
    // A taller terminal shows the last line at the bottom again, not a gap.
    b = draw_frame(80, 50);
    EXPECT_EQ(app->guide_scroll, static_cast<int64_t>(GUIDE_LINE_COUNT) - 46);
    EXPECT_NE(buffer_row_text(b, 47).find(guide_lines().back()), std::string::npos) << screen(b);
    buffer_destroy(b);
}

} // namespace
