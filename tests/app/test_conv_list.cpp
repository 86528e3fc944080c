// The conversation list: its order, its filter, the selection it keeps
// across rebuilds, its row texts, and the age texts of every list.
#include <cmath>
#include <limits>

#include "app/dispatch.h"
#include "lxmf/wall_clock.h"
#include "messaging_fixture.h"
#include "store/conversation_file.h"

#include <functional>

namespace {

using Conv_List_Test = Messaging_Test;

// Used as message times that must count as no time at all in the ordering, and as times that give
// an empty age text.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The tied "b" and "c" keep their order of adding, and every unusable time ("empty", NaN, 1e300,
// negative, infinity) sorts after all real times, in adding order.
TEST_F(Conv_List_Test, NewestFirstWithUnusableTimesAsNone) {
    add(1, "a", {100});
    add(2, "b", {300});
    add(3, "c", {300});
    add(4, "empty");
    add(5, "nan", {NaN});
    add(6, "huge", {1e300});
    add(7, "negative", {-5});
    // The last stored message decides, not the newest.
    add(8, "out of order", {500, 200});
    add(9, "inf", {INF});
    refresh_conv_list(*app);
    EXPECT_EQ(rows(), (std::vector<std::string>{"b", "c", "out of order", "a", "empty", "nan",
                                                "huge", "negative", "inf"}));
    // Conversations keep their adding order in app->conversations, so index 4 is "nan" and index 8
    // is "inf"; both report 0.
    EXPECT_EQ(conversation_last_time(app->conversations.items[4]), 0);
    EXPECT_EQ(conversation_last_time(app->conversations.items[8]), 0);
    // These three cases agree with a larger second value sorting first and, on equal second
    // values, a smaller first value sorting first.
    EXPECT_TRUE(conv_order_less({1, 5}, {0, 4}));
    EXPECT_TRUE(conv_order_less({0, 5}, {1, 5}));
    EXPECT_FALSE(conv_order_less({1, 5}, {0, 5}));
}

// A message's time counts as its receive time when it runs past that receipt by more than
// FUTURE_TIME_SLACK. A receipt of 0 leaves the time as it is.
TEST_F(Conv_List_Test, TimesFarAheadOfTheirReceiptCountAsTheReceiveTime) {
    const struct {
        const char* name;
        double time;
        double received;
    } cases[] = {
        {"year 8307, received at 1000", 2e11, 1000},
        {"newer", 2000, 0},
        {"a day ahead, at most", 500 + FUTURE_TIME_SLACK, 500},
        {"older", 900, 900},
        {"unknown receipt keeps its time", 3000, 0},
    };
    uint8_t peer = 1;
    for (const auto& c : cases) {
        Conversation& conv = add(peer++, c.name, {c.time});
        // Each conversation holds one message here, so back() is the one whose receipt is set.
        conv.messages.back().received = c.received;
    }
    refresh_conv_list(*app);
    // 2e11 sorts as 1000, between "newer" (2000) and "older" (900), while 500 plus the slack is
    // still allowed and outranks 3000.
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"a day ahead, at most", "unknown receipt keeps its time",
                                        "newer", "year 8307, received at 1000", "older"}));
    // The stored time is not changed.
    EXPECT_EQ(app->conversations.items[0].messages.back().timestamp, 2e11);
}

TEST_F(Conv_List_Test, FilterAndKeptSelectionAcrossRebuilds) {
    add(0x0a, "Alice", {100});
    add(0x0b, "Bob", {200});
    add(0x0c, "Carol", {300});
    add(0x0d, "Dave", {400});
    refresh_conv_list(*app);
    // The steps below run in order and each depends on the state the previous one left.
    select("Carol");

    // Each step changes something, rebuilds, and names the rows and the
    // selection it leads to.
    const struct {
        const char* what;
        std::function<void()> step;
        std::vector<std::string> rows;
        std::string selected;
    } steps[] = {
        {"a new message moves Alice up; Carol stays selected",
         [&] { app->conversations.items[0].messages.push_back(message(1000)); },
         {"Alice", "Dave", "Carol", "Bob"},
         "Carol"},
        {"a filter in capitals with blanks around it",
         [&] { filter("  CAR "); },
         {"Carol"},
         "Carol"},
        {"hex digits of a peer hash only; Carol hidden, first row kept",
         [&] { filter("0b0b0b"); },
         {"Bob"},
         "Bob"},
        {"labels with an a", [&] { filter("a"); }, {"Alice", "Dave", "Carol"}, "Alice"},
        {"Carol on row 2 filtered out: the row clamped to the list",
         [&] {
             // Carol sits on row 2 of the "a" list. Filtering by "e" leaves two rows, so the kept
             // row 2 is clamped to row 1, Dave.
             select("Carol");
             filter("e");
         },
         {"Alice", "Dave"},
         "Dave"},
        {"nothing matches", [&] { filter("zzz"); }, {}, ""},
        {"the filter emptied: the old row again",
         [&] { filter(""); },
         {"Alice", "Dave", "Carol", "Bob"},
         "Dave"},
    };
    // Every step is followed by a rebuild, because the rows and the selection are only checked
    // after refresh_conv_list.
    for (const auto& s : steps) {
        s.step();
        refresh_conv_list(*app);
        EXPECT_EQ(rows(), s.rows) << s.what;
        EXPECT_EQ(selected_name(), s.selected) << s.what;
        // conv_rows maps each visible row to its record, so it must stay as long as the row texts.
        EXPECT_EQ(app->conv_list.items.size(), app->conv_rows.size()) << s.what;
    }
}

TEST_F(Conv_List_Test, EmptyFilterResultLeavesNothingSelected) {
    add(1, "Alice", {100});
    filter("nobody");
    // No row matches, so the selection resolves to -1 rather than to a hidden record.
    EXPECT_EQ(selected_conversation_index(*app), -1);
    app->tab = Tab::Conversations;
    // Both rename and reply need a selected conversation; with none, each only sets the status and
    // enters no mode.
    start_conv_rename(*app);
    EXPECT_EQ(status(), "select a conversation");
    EXPECT_FALSE(app->rename_mode);
    send_reply(*app);
    EXPECT_EQ(status(), "select a conversation");
    // Stale numbers never reach past the records.
    app->conv_rows = {5};
    app->conv_list.selected = 0;
    EXPECT_EQ(selected_conversation_index(*app), -1);
    app->conv_list.selected = -1;
    EXPECT_EQ(selected_conversation_index(*app), -1);
}

TEST_F(Conv_List_Test, SwitchesShowTheListFromItsTop) {
    // 24 screen rows leave 20 for the list; the Page tab drew last and
    // published no list pane.
    app->screen_width = 80;
    app->screen_height = 24;
    // Times 399, 398 and 397 list the three as a, b, c.
    for (uint8_t b = 1; b <= 3; ++b) add(b, std::string(1, static_cast<char>('a' + b - 1)), {400.0 - b});
    refresh_conv_list(*app);
    select("b");
    app->tab = Tab::Page;
    // An empty list_rect leaves the switch to size the list from the screen height alone.
    app->list_rect = Rect{};
    app_dispatch(*app, rune('1'));
    EXPECT_EQ(selected_name(), "b");
    EXPECT_EQ(app->conv_list.scroll, 0);

    // A page's link opens a new conversation, listed last.
    app->tab = Tab::Page;
    // The new peer has no messages, so it sorts after the three timed conversations, at row 3.
    open_lxmf_peer(*app, peer(9));
    EXPECT_EQ(app->conv_list.selected, 3);
    EXPECT_EQ(app->conv_list.scroll, 0);

    // A long list scrolled further than the selection needs shows as many
    // rows above it as fit.
    for (uint8_t b = 10; b < 40; ++b) add(b, "p", {100.0 - b});
    refresh_conv_list(*app);
    app->conv_list.selected = 25;
    app->conv_list.scroll = 24;
    app->tab = Tab::Guide;
    app_dispatch(*app, rune('1'));
    // With the selection at 25 on the last of 20 visible rows, the top is 25 - 20 + 1 = 6.
    EXPECT_EQ(app->conv_list.scroll, 6);
}

TEST_F(Conv_List_Test, RowTexts) {
    const double now = wall_clock_seconds();
    add(1, "Alice", {now - 120}, 2);
    add(2, "Bob", {now - 7200});
    add(3, "Carol", {}, 1);
    // The line feed and the escape each become a blank, so neither reaches the row text.
    add(4, "Dave\nEvil\x1b[2J");
    refresh_conv_list(*app);
    // A leading "*" and the count in parentheses appear only when the fourth argument of add is
    // given. The age follows two blanks and is left out when there is no message.
    EXPECT_EQ(app->conv_list.items,
              (std::vector<std::string>{"* Alice (2)  2m ago", "  Bob  2h ago", "* Carol (1)",
                                        "  Dave Evil [2J"}));
}

TEST_F(Conv_List_Test, RelativeTimes) {
    // A fixed now keeps every threshold exact: under 60 s is "just now", then minutes, hours,
    // "yesterday" from 24 h to under 48 h, days, weeks, and a date from 30 days on.
    const double now = 1'700'000'000;
    const struct {
        double t;
        const char* want;
    } cases[] = {
        {now + 5, "just now"},
        {now, "just now"},
        {now - 59.9, "just now"},
        {now - 60, "1m ago"},
        {now - 3599, "59m ago"},
        {now - 3600, "1h ago"},
        {now - 86399, "23h ago"},
        {now - 86400, "yesterday"},
        {now - 47 * 3600, "yesterday"},
        {now - 172800, "2d ago"},
        {now - 8 * 86400, "1w ago"},
        {now - 29 * 86400, "4w ago"},
        {now - 30 * 86400, "2023-10-15"},
        {1'000'000'000.9, "2001-09-09"},
        {0, ""},
        {-1, ""},
        {NaN, ""},
        {INF, ""},
        {-INF, ""},
        {1e300, ""},
        {253402300800.0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_time_ago_at(c.t, now), c.want) << c.t;
    EXPECT_EQ(relative_time_ago_at(now, NaN), "");
    // The last second that still formats as 9999-12-31 gives a date, while one second later,
    // listed above, gives an empty text.
    EXPECT_EQ(relative_time_ago_at(253402300799.0, 253402300799.0 + 40 * 86400), "9999-12-31");
}

} // namespace
