// The frame: tab bar, body and status bar, the "too small" screen, and the
// views kept inside the body.
#include <string>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app_fixture.h"

namespace {

class Frame_Test : public App_Test {};

TEST_F(Frame_Test, TabBarBodyAndStatusBar) {
    set_status(*app, "online announced", STATUS_MESSAGE_NS);
    Cell_Buffer b = draw_frame(80, 24);
    EXPECT_EQ(buffer_row_text(b, 0).substr(0, 73),
              " Conversations  Network  Page  Interfaces  Compose  Config  Guide  Server");
    const std::string status = buffer_row_text(b, 23);
    EXPECT_EQ(status.substr(0, 20), " Qel TUI  l/n/p view");
    EXPECT_EQ(status.substr(80 - 17), "online announced ");
    EXPECT_EQ(app->tab_bar_rect, (Rect{0, 0, 80, 1}));
    EXPECT_EQ(app->list_rect, (Rect{1, 2, 52, 20}));
    EXPECT_EQ(app->screen_width, 80);
}

TEST_F(Frame_Test, TooSmallKeepsTheRectangles) {
    draw_frame(80, 24);
    const Rect list = app->list_rect;
    for (auto [w, h] : {std::pair<int64_t, int64_t>{39, 24}, {80, 9}}) {
        Cell_Buffer b = draw_frame(w, h);
        EXPECT_EQ(buffer_row_text(b, 0).substr(0, 19), "terminal too small ");
        EXPECT_EQ(buffer_row_text(b, 1), std::string(static_cast<std::size_t>(w), ' '));
        EXPECT_EQ(app->list_rect, list);
        EXPECT_EQ(app->screen_width, w);
    }
}

TEST_F(Frame_Test, EveryTabDrawsInsideTheBody) {
    // The smallest screen: one tab bar row, 8 body rows, the status bar.
    for (int64_t t = 0; t < TAB_COUNT; ++t) {
        app->tab = static_cast<Tab>(t);
        Cell_Buffer b = draw_frame(40, 10);
        EXPECT_EQ(buffer_row_text(b, 0).substr(0, 15), " Conversations ") << t;
        EXPECT_EQ(buffer_row_text(b, 9).substr(0, 9), " Qel TUI ") << t;
        for (const Rect& r : {app->list_rect, app->detail_rect}) {
            if (r.w == 0 || r.h == 0) continue;
            EXPECT_GE(r.y, 1) << t;
            EXPECT_LE(r.y + r.h, 9) << t;
        }
    }
}

TEST_F(Frame_Test, GuideStopsAtItsEnd) {
    app->tab = Tab::Guide;
    Cell_Buffer b = draw_frame(80, 24);
    EXPECT_EQ(buffer_row_text(b, 2).substr(0, 11), "\u2502Qel TUI ");
    // A scroll past the end is drawn as the end: the last line at the bottom
    // of the box, never a blank box.
    app->guide_scroll = 88;
    b = draw_frame(80, 24);
    EXPECT_EQ(app->guide_scroll, 68);
    EXPECT_NE(buffer_row_text(b, 21).find("Other NomadNet clients"), std::string::npos);
    app_dispatch(*app, key(Event_Kind::Up));
    b = draw_frame(80, 24);
    EXPECT_NE(buffer_row_text(b, 2).find(guide_lines()[67]), std::string::npos);
}

} // namespace
