// The Conversations and Compose views: panes, bubbles and what a peer's
// text can and cannot do to the screen.
#include <cstring>

#include "app/dispatch.h"
#include "app/message_text.h"
#include "lxmf/wall_clock.h"
#include "messaging_fixture.h"
#include "ui/utf8.h"

namespace {

class Conv_Views_Test : public Messaging_Test {
protected:
    Cell_Buffer draw(int64_t w, int64_t h) {
        Cell_Buffer b = buffer_create(w, h);
        draw_conversations(*app, b, Rect{0, 0, w, h});
        return b;
    }
    // The cells of one row from column x on, as text.
    static std::string cells(const Cell_Buffer& b, int64_t x, int64_t y, int64_t n) {
        std::string out;
        for (int64_t i = 0; i < n; ++i) utf8_append(out, buffer_cell(b, x + i, y)->rune);
        return out;
    }
};

TEST_F(Conv_Views_Test, PanesByWidth) {
    // Inner widths 80, 200, 60 and 40.
    for (auto [inner, list] :
         {std::pair<int64_t, int64_t>{80, 32}, {200, 48}, {60, 30}, {40, 24}}) {
        draw(inner + 2, 20);
        EXPECT_EQ(app->list_rect, (Rect{1, 1, list, 18})) << inner;
        EXPECT_EQ(app->detail_rect, (Rect{1 + list, 1, inner - list, 18})) << inner;
    }
    // A pane of 6 rows with the filter and the reply box: no rows for the
    // filter, the box at the bottom.
    app->conv_filter_mode = true;
    app->reply_mode = true;
    draw(82, 8);
    EXPECT_EQ(app->detail_rect, (Rect{33, 1, 48, 3}));
    app->reply_mode = false;
    draw(82, 8);
    EXPECT_EQ(app->detail_rect, (Rect{33, 3, 48, 4}));
}

TEST_F(Conv_Views_Test, EmptyAndUnselected) {
    app->reply_mode = true;
    Cell_Buffer b = draw(82, 12);
    EXPECT_EQ(cells(b, 34, 1, 20), "No conversations yet");
    // No reply box without conversations.
    EXPECT_EQ(cells(b, 33, 8, 3), "   ");
    add(1, "Alice", {100});
    filter("nobody");
    b = draw(82, 12);
    EXPECT_EQ(cells(b, 34, 3, 21), "Select a conversation");
    EXPECT_EQ(cells(b, 34, 1, 14), "filter: nobody");
    EXPECT_NE(buffer_row_text(b, 2).find("sync: Idle (no propagation node)"), std::string::npos);
}

TEST_F(Conv_Views_Test, ReplyLineNamesTheMethodItSendsBy) {
    add(1, "Alice", {100});
    refresh_conv_list(*app);
    app->reply_mode = true;
    app->reply_peer = peer(1);
    // Compose's choice, or the configured method when Compose has none.
    const struct {
        Delivery_Method compose;
        uint8_t configured;
        const char* label;
    } cases[] = {
        {Propagated, Direct, "reply to Alice via Propagate"},
        {Opportunistic, Direct, "reply to Alice via Opportunistic"},
        {static_cast<Delivery_Method>(0), Propagated, "reply to Alice via Propagate"},
        {static_cast<Delivery_Method>(0), Direct, "reply to Alice via Direct"},
    };
    for (const auto& c : cases) {
        app->compose_method = c.compose;
        app->config.send_method = c.configured;
        const Cell_Buffer b = draw(82, 12);
        EXPECT_NE(buffer_row_text(b, 8).find(c.label), std::string::npos) << c.label;
    }
}

TEST_F(Conv_Views_Test, ReplyLineNamesTheConversationItWasOpenedOnCleanedAndCut) {
    app->config.send_method = Direct;
    add(1, "Alice", {100});
    std::string wide;
    for (int i = 0; i < 7; ++i) wide += "日本語";
    add(2, wide, {200});
    add(3, "Eve\x1b[2J", {300});
    add(4, "", {400});
    Conversation& named = add(5, "Frank", {500});
    named.custom_name = "Franky";
    refresh_conv_list(*app);
    select("Alice");
    app->reply_mode = true;
    // The box is 48 columns wide: 44 for its title, 24 of them for the name.
    const struct {
        uint8_t peer;
        std::string title;
    } cases[] = {
        {2, "reply to 日本語日本語日本語日本語 via Direct"},
        {3, "reply to Eve [2J via Direct"},
        {4, "reply to " + hash_hex(peer(4)).substr(0, 24) + " via Direct"},
        {5, "reply to Franky via Direct"},
    };
    for (const auto& c : cases) {
        app->reply_peer = peer(c.peer);
        const Cell_Buffer b = draw(82, 12);
        // Alice stays selected and shown; the box names the reply's own.
        EXPECT_EQ(selected_name(), "Alice");
        const std::string row = buffer_row_text(b, 8);
        EXPECT_NE(row.find(c.title), std::string::npos) << row;
        EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
    }
    // A box too narrow for both (14 columns at 40) keeps what it can of the
    // recipient and leaves out the method.
    app->reply_peer = peer(5);
    const Cell_Buffer narrow = draw(40, 12);
    const std::string row = buffer_row_text(narrow, 8);
    EXPECT_NE(row.find("\u2500reply to F\u2500"), std::string::npos) << row;
    EXPECT_EQ(row.find("via"), std::string::npos) << row;
}

TEST_F(Conv_Views_Test, Bubbles) {
    Conversation& c = add(1, "Alice");
    Stored_Message in = message(0, Message_Direction::Incoming, "hello\nsecond line");
    in.verified = true;
    in.hops = 2;
    in.title = "t";
    c.messages.push_back(in);
    Stored_Message out = message(0, Message_Direction::Outgoing, "back at you");
    out.state = Message_State::Delivered;
    out.has_reply_to = true;
    out.reply_to.fill(0xab);
    c.messages.push_back(out);
    refresh_conv_list(*app);
    app->selected_message = 1;
    Cell_Buffer b = draw(82, 12);
    // Incoming on the left from one column in, 3/4 of the pane wide.
    EXPECT_EQ(cells(b, 34, 1, 20), " ok <-  hops=2      ");
    EXPECT_EQ(cells(b, 34, 2, 14), "[t] hello     ");
    EXPECT_EQ(cells(b, 34, 3, 14), "second line   ");
    // Outgoing indented by a quarter of the pane.
    EXPECT_EQ(cells(b, 33 + 12, 5, 30), ">re:abababab ? ->  hops=? >>  ");
    EXPECT_EQ(cells(b, 33 + 12, 6, 14), "  back at you ");
    EXPECT_EQ(message_state_marker(out), ">>");
    EXPECT_EQ(clip_text("0123456789", 4), "0123");
    EXPECT_EQ(clip_text("0123456789", 0), "");
    EXPECT_EQ(clip_text("0123456789", -3), "");
    // "\xD9\x85" is one character: never cut in two; a stray byte is one.
    EXPECT_EQ(clip_text("ab\xD9\x85", 3), "ab");
    EXPECT_EQ(clip_text("ab\xD9\xD9", 3), "ab\xD9");
}

// At 80 columns a reply's header runs past its bubble: what gives way is
// the middle, never the state mark at its end; and a long label in the list
// gives way to the unread count and the age.
TEST_F(Conv_Views_Test, EightyColumnsKeepStateMarksAndAges) {
    const double yesterday = wall_clock_seconds() - 1.5 * 86400;
    Conversation& c = add(1, "Bartholomew Fitzgerald-Smythe", {}, 3);
    for (Message_State state : {Message_State::Delivered, Message_State::Failed}) {
        Stored_Message out = message(yesterday, Message_Direction::Outgoing, "back at you");
        out.state = state;
        out.has_reply_to = true;
        out.reply_to.fill(0xab);
        c.messages.push_back(out);
    }
    refresh_conv_list(*app);
    Cell_Buffer b = draw(80, 16);
    // The pane is 46 columns from column 33; outgoing bubbles 34 wide from a
    // quarter in.
    const std::string first = cells(b, 33 + 11, 1, 34);
    const std::string second = cells(b, 33 + 11, 4, 34);
    EXPECT_TRUE(first.starts_with(" re:abababab ? ->  yesterday")) << first;
    EXPECT_TRUE(first.ends_with(" >>")) << first;
    EXPECT_TRUE(second.ends_with(" !")) << second;
    const std::string row = buffer_row_text(b, 1).substr(0, 40);
    EXPECT_NE(row.find("> * Bartholomew F (3)  yesterday"), std::string::npos) << row;
    // A narrower screen redraws the list with a shorter label.
    b = draw(60, 16);
    EXPECT_NE(buffer_row_text(b, 1).find("(3)  yesterday"), std::string::npos)
        << buffer_row_text(b, 1);
}

// A bidi control in a title or content reaches no cell, so none reaches the
// terminal: an override there reversed the rest of the row, border included.
TEST_F(Conv_Views_Test, BidiControlsInMessagesAreNotDrawn) {
    Conversation& c = add(1, "Alice");
    Stored_Message m = message(0, Message_Direction::Incoming,
                               "a\xE2\x81\xA6" "b\xE2\x81\xA9" "c\xE2\x80\x8E" "d\xE2\x80\xAA" "e");
    m.title = "evil\xE2\x80\xAEgnp\xE2\x80\x8F";
    c.messages.push_back(m);
    refresh_conv_list(*app);
    Cell_Buffer b = draw(82, 12);
    EXPECT_EQ(cells(b, 34, 2, 20), "[evilgnp] abcde     ");
    for (int64_t y = 0; y < b.height; ++y) {
        for (int64_t x = 0; x < b.width; ++x) {
            const uint32_t r = buffer_cell(b, x, y)->rune;
            EXPECT_FALSE((r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) ||
                         r == 0x200E || r == 0x200F)
                << x << "," << y;
        }
        EXPECT_EQ(cells(b, 81, y, 1), y == 0 ? "\xE2\x94\x90" : y == 11 ? "\xE2\x94\x98" : "\xE2\x94\x82")
            << y;
    }
}

TEST_F(Conv_Views_Test, HostileAndHugeMessages) {
    Conversation& c = add(1, "Alice");
    c.messages.push_back(message(0, Message_Direction::Incoming, "\x1b]52;c;AAAA\a\x1b[2Jhi"));
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "line " + std::to_string(i) + "\n";
    c.messages.push_back(message(0, Message_Direction::Incoming, lines));
    c.messages.push_back(message(0, Message_Direction::Incoming, std::string(1 << 20, 'x')));
    refresh_conv_list(*app);
    app->message_scroll = 0;
    Cell_Buffer b = draw(82, 12);
    // Control characters are blanks; nothing reaches the terminal raw.
    EXPECT_EQ(cells(b, 34, 2, 20), " ]52;c;AAAA  [2Jhi  ");
    // Ten thousand lines fill what is left of the pane and no more.
    for (int64_t y = 5; y <= 10; ++y)
        EXPECT_EQ(cells(b, 34, y, 10), "line " + std::to_string(y - 5) + "    ");
    EXPECT_EQ(cells(b, 33, 11, 1), "\xE2\x94\x80");
    // A megabyte without a line feed wraps at the bubble's edge.
    app->message_scroll = 2;
    b = draw(82, 12);
    for (int64_t y = 2; y <= 10; ++y) {
        EXPECT_EQ(cells(b, 34, y, 36), std::string(36, 'x')) << y;
        EXPECT_EQ(cells(b, 34 + 36, y, 1), " ") << y;
    }
    EXPECT_LE(message_body_lines(c.messages[2], 36, 9).size(), 9u);
}

// A pasted message keeps its line feeds: every line shows, on both sides,
// and a line wider than the bubble wraps.
TEST_F(Conv_Views_Test, MultiLineMessagesShowEveryLine) {
    Conversation& c = add(1, "Alice");
    const std::string pasted = "Pasted: caf\xC3\xA9 1 2 q ? na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87"
                               "\nsecond line";
    c.messages.push_back(message(0, Message_Direction::Incoming, pasted));
    c.messages.push_back(message(0, Message_Direction::Outgoing, pasted + "\n\x1b[2Jthird"));
    c.messages.push_back(message(0, Message_Direction::Incoming, std::string(40, 'a') + "bcd"));
    refresh_conv_list(*app);
    app->message_scroll = 0;
    Cell_Buffer b = draw(82, 16);
    // Incoming: 36 columns from column 34.
    EXPECT_EQ(cells(b, 34, 2, 28), "Pasted: caf\xC3\xA9 1 2 q ? na\xC3\xAFve \xE4\xB8\xAD");
    EXPECT_EQ(cells(b, 34, 3, 12), "second line ");
    EXPECT_EQ(cells(b, 34, 4, 12), std::string(12, ' '));
    // Outgoing: header at row 5, three body rows, a control still a blank.
    EXPECT_EQ(cells(b, 45, 6, 11), "Pasted: caf");
    EXPECT_EQ(cells(b, 45, 7, 12), "second line ");
    EXPECT_EQ(cells(b, 45, 8, 12), " [2Jthird   ");
    // 43 columns in a 36-column bubble: two rows.
    EXPECT_EQ(cells(b, 34, 11, 37), std::string(36, 'a') + " ");
    EXPECT_EQ(cells(b, 34, 12, 8), "aaaabcd ");
    EXPECT_EQ(cells(b, 34, 13, 8), std::string(8, ' '));
    EXPECT_EQ(message_rows(c.messages[1], 48, 100), 5);

    // The newest message ends at the pane's bottom once the view scrolls to
    // it: its rows are counted as drawn, and the rows above are the last of
    // the first message's.
    draw(82, 12);
    conv_scroll_to_latest(*app);
    b = draw(82, 12);
    EXPECT_EQ(app->message_scroll, 0);
    EXPECT_EQ(app->message_row_scroll, 2);
    EXPECT_EQ(cells(b, 34, 1, 12), "second line ");
    EXPECT_EQ(cells(b, 34, 10, 8), "aaaabcd ");
    // Selecting a message taller than what is left below brings it in whole.
    app->message_scroll = 0;
    select_message(*app, 1);
    EXPECT_EQ(app->message_scroll, 1);
    app->message_scroll = 0;
    select_message(*app, -1);
    EXPECT_EQ(app->message_scroll, 0);
}

// Paging and the wheel stop at the last pageful, and a taller pane after a
// resize fills up again, so the pane never goes blank.
TEST_F(Conv_Views_Test, ScrollStopsAtTheNewestMessage) {
    add(1, "Alice", {1, 2, 3, 4, 5, 6, 7, 8});
    for (std::size_t i = 0; i < 8; ++i)
        app->conversations.items[0].messages[i].content = "m" + std::to_string(i);
    refresh_conv_list(*app);
    Cell_Buffer b = draw(82, 12);
    app->message_scroll = 0;
    conversations_keys(*app, key(Event_Kind::Page_Down));
    conversations_keys(*app, key(Event_Kind::Page_Down));
    // A 10-row pane filled from the newest up: m7 on its last row, m4's
    // body on its first.
    EXPECT_EQ(app->message_scroll, 4);
    EXPECT_EQ(app->message_row_scroll, 1);
    b = draw(82, 12);
    EXPECT_EQ(cells(b, 34, 1, 3), "m4 ");
    EXPECT_EQ(cells(b, 34, 4, 3), "m5 ");
    EXPECT_EQ(cells(b, 34, 10, 3), "m7 ");
    Input_Event wheel{.kind = Event_Kind::Mouse, .x = 40, .y = 3, .wheel = 1};
    app->tab = Tab::Conversations;
    handle_mouse(*app, wheel);
    EXPECT_EQ(app->message_scroll, 4);
    EXPECT_EQ(app->message_row_scroll, 1);

    // A scroll left past the end, as a shorter pane allowed, is pulled back
    // by the next draw.
    app->message_scroll = 7;
    b = draw(82, 32);
    EXPECT_EQ(app->message_scroll, 0);
    EXPECT_EQ(cells(b, 34, 2, 3), "m0 ");
    EXPECT_EQ(cells(b, 34, 23, 3), "m7 ");
    app->message_scroll = -4;
    draw(82, 12);
    EXPECT_EQ(app->message_scroll, 0);
}

// A message taller than the pane scrolls by rows: paging, the wheel, Home
// and End reach every line of it, and selecting it shows its header.
TEST_F(Conv_Views_Test, TallMessageScrollsByRows) {
    Conversation& c = add(1, "Alice", {1, 2, 3});
    std::string tall;
    for (int i = 1; i <= 60; ++i) tall += (i < 10 ? "line 0" : "line ") + std::to_string(i) + "\n";
    tall.pop_back();
    c.messages[0].content = "before";
    c.messages[1].content = tall;
    c.messages[2].content = "after";
    refresh_conv_list(*app);
    app->tab = Tab::Conversations;
    app->screen_width = 82;
    app->screen_height = 22;
    // A 20-row pane: the tall message is a header and 60 lines, 41 rows
    // more than the pane.
    draw(82, 22);
    conv_scroll_to_latest(*app);
    const auto at = [&](int64_t message, int64_t row, const char* top, const char* bottom) {
        Cell_Buffer b = draw(82, 22);
        EXPECT_EQ(app->message_scroll, message);
        EXPECT_EQ(app->message_row_scroll, row);
        if (top) {
            EXPECT_EQ(cells(b, 34, 1, static_cast<int64_t>(strlen(top))), top);
        }
        if (bottom) {
            EXPECT_EQ(cells(b, 34, 20, 7), bottom);
        }
    };
    // The newest message on the pane's last row, the tall one's last rows
    // above it.
    at(1, 44, "line 44", "after  ");
    const struct {
        Event_Kind key;
        int64_t message, row;
        const char* top;
        const char* bottom;
    } steps[] = {
        // Up a pane at a time: the last rows first, nothing skipped.
        {Event_Kind::Page_Up, 1, 24, "line 24", "line 43"},
        {Event_Kind::Page_Up, 1, 4, "line 04", "line 23"},
        {Event_Kind::Page_Up, 0, 0, nullptr, "line 16"},
        {Event_Kind::Page_Up, 0, 0, nullptr, "line 16"},
        // Down again: each page starts where the last one ended.
        {Event_Kind::Page_Down, 1, 17, "line 17", "line 36"},
        {Event_Kind::Page_Down, 1, 37, "line 37", "line 56"},
        {Event_Kind::Page_Down, 1, 41, "line 41", "line 60"},
        {Event_Kind::Page_Down, 1, 44, "line 44", "after  "},
        {Event_Kind::Page_Down, 1, 44, "line 44", "after  "},
        {Event_Kind::Home, 0, 0, nullptr, "line 16"},
        {Event_Kind::End, 1, 44, "line 44", "after  "},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.key));
        conversations_keys(*app, key(s.key));
        at(s.message, s.row, s.top, s.bottom);
    }

    // The wheel: a message, then a row at a time inside the tall one.
    conversations_keys(*app, key(Event_Kind::Home));
    Input_Event wheel{.kind = Event_Kind::Mouse, .x = 40, .y = 3, .wheel = 1};
    handle_mouse(*app, wheel);
    at(1, 0, nullptr, "line 19");
    for (int i = 0; i < 41; ++i) handle_mouse(*app, wheel);
    at(1, 41, "line 41", "line 60");
    handle_mouse(*app, wheel);
    handle_mouse(*app, wheel);
    at(1, 44, "line 44", "after  ");
    wheel.wheel = -1;
    handle_mouse(*app, wheel);
    handle_mouse(*app, wheel);
    at(1, 42, "line 42", "       ");

    // Selecting it shows its header with the mark; paging keeps it selected.
    conv_scroll_to_latest(*app);
    draw(82, 22);
    select_message(*app, -1);
    EXPECT_EQ(app->selected_message, 1);
    at(1, 0, ">? <-", "line 19");
    conversations_keys(*app, key(Event_Kind::Page_Down));
    at(1, 20, "line 20", "line 39");
    EXPECT_EQ(app->selected_message, 1);

    // A newest message taller than the pane opens on its last rows, and a
    // scroll left past them, as a taller pane allowed, is pulled back.
    c.messages.pop_back();
    conv_scroll_to_latest(*app);
    at(1, 41, "line 41", "line 60");
    app->message_row_scroll = 500;
    at(1, 41, "line 41", "line 60");
    handle_mouse(*app, Input_Event{.kind = Event_Kind::Mouse, .x = 40, .y = 3, .wheel = 1});
    conversations_keys(*app, key(Event_Kind::Page_Down));
    at(1, 41, "line 41", "line 60");

    // Scrolled up by more rows than are left above, the first message stops
    // at its top.
    c.messages.erase(c.messages.begin());
    app->message_scroll = 0;
    app->message_row_scroll = 2;
    conv_scroll_by(*app, -5);
    at(0, 0, nullptr, "line 19");
}

// A pane at its end keeps the newest message on its last row when the
// reply box, the filter or a smaller window takes rows from it; a message
// chosen at its top keeps the top instead, so the box never hides it.
TEST_F(Conv_Views_Test, APaneAtItsEndStaysThereAsItShrinks) {
    Conversation& c = add(1, "Alice", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (std::size_t i = 0; i < 12; ++i) c.messages[i].content = "m" + std::to_string(i);
    refresh_conv_list(*app);
    draw(82, 22);
    conv_scroll_to_latest(*app);
    const struct {
        const char* what;
        bool reply, filter;
        int64_t height;
        int64_t newest_row;
    } shapes[] = {
        {"end", false, false, 22, 20},  {"reply box", true, false, 22, 17},
        {"filter", false, true, 22, 20}, {"both", true, true, 22, 17},
        {"smaller", false, false, 15, 13}, {"smaller with box", true, false, 15, 10},
        {"back", false, false, 22, 20},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        app->reply_mode = s.reply;
        app->conv_filter_mode = s.filter;
        const Cell_Buffer b = draw(82, s.height);
        EXPECT_EQ(cells(b, 34, s.newest_row, 3), "m11");
    }
    // m5's header is the pane's first row; chosen there, it stays there.
    select_message(*app, -6);
    ASSERT_EQ(app->selected_message, 5);
    app->reply_mode = true;
    const Cell_Buffer b = draw(82, 22);
    EXPECT_EQ(cells(b, 34, 1, 1), ">");
    EXPECT_EQ(cells(b, 34, 2, 2), "m5");
}

// A long message laid out once and then from its kept marks gives the same
// lines as laid out from its start, wherever the lines asked for begin; and
// lines past the last are none, so the empty row after a body is one row.
TEST_F(Conv_Views_Test, KeptLayoutsGiveTheLinesOfAFreshOne) {
    std::string lines_text, wide, marks;
    for (int i = 0; i < 700; ++i) lines_text += "line " + std::to_string(i) + "\n";
    while (wide.size() < 9000) wide += "\xe6\xbc\xa2" "a"; // a wide rune and a narrow one
    marks = "a";
    for (int i = 0; i < 3000; ++i) marks += "\xcc\x81" "b";
    Stored_Message titled;
    titled.title = "a title";
    titled.has_reply_to = true;
    titled.content = std::string(6000, 'y') + "\n\nend";
    Stored_Message plain[3];
    plain[0].content = lines_text;
    plain[1].content = wide;
    plain[2].content = marks;
    Message_Layouts layouts;
    for (const Stored_Message* m : {&plain[0], &plain[1], &plain[2], &titled}) {
        for (int64_t width : {1, 7, 10, 36, 131}) {
            SCOPED_TRACE(std::to_string(width) + " " + m->content.substr(0, 8));
            const int64_t all = message_body_line_count(*m, width, MESSAGE_BODY_LINES_MAX);
            EXPECT_EQ(message_body_line_count(*m, width, MESSAGE_BODY_LINES_MAX, &layouts), all);
            EXPECT_EQ(message_body_line_count(*m, width, 5, &layouts), std::min<int64_t>(all, 5));
            for (int64_t first : {int64_t{0}, int64_t{1}, int64_t{63}, int64_t{64}, int64_t{65},
                                  all / 2, all - 3, all - 1}) {
                EXPECT_EQ(message_body_lines(*m, width, 9, first, &layouts),
                          message_body_lines(*m, width, 9, first))
                    << first;
            }
            EXPECT_TRUE(message_body_lines(*m, width, 9, all, &layouts).empty());
            EXPECT_TRUE(message_body_lines(*m, width, 9, all).empty());
        }
    }
    // A message changed where it stands is laid out anew.
    plain[0].content.replace(0, 4, "LINE");
    EXPECT_EQ(message_body_lines(plain[0], 36, 1, 0, &layouts)[0], "LINE 0");
    Stored_Message empty;
    EXPECT_EQ(message_body_lines(empty, 10, 3, 0), std::vector<std::string>(1));
}

TEST_F(Conv_Views_Test, ComposeLayout) {
    app->compose_focus = 1;
    app->compose_method = Propagated;
    Cell_Buffer b = buffer_create(60, 12);
    draw_compose(*app, b, Rect{0, 0, 60, 12});
    EXPECT_EQ(app->list_rect, (Rect{1, 1, 58, 3}));
    EXPECT_EQ(app->detail_rect, (Rect{1, 6, 58, 4}));
    EXPECT_NE(buffer_row_text(b, 4).find("method: Propagate  (m / Left / Right)"),
              std::string::npos);
    EXPECT_NE(buffer_row_text(b, 10).find("Enter send   Tab focus   m cycle method"),
              std::string::npos);
    // At the narrowest screen the hint line stops short of the right border.
    b = buffer_create(40, 12);
    draw_compose(*app, b, Rect{0, 0, 40, 12});
    EXPECT_EQ(buffer_row_text(b, 10), "\u2502Enter send   Tab focus   m cycle metho\u2502");
}

// Above the address, whom it names: a draft's recipient is never a guess.
TEST_F(Conv_Views_Test, ComposeNamesThePeerOfItsAddress) {
    add(1, "Alice", {100});
    add(2, "stored", {100}).custom_name = "Bobby";
    directory_upsert(app->directory, peer(3), peer(3), Peer_Kind::Lxmf,
                     "Anonymous Peer With A Long Name", std::nullopt, 1);
    const std::string box = "\u2502\u250c\u2500";
    const struct {
        std::string to;
        int64_t width;
        std::string title;
    } cases[] = {
        {"", 80, "to (LXMF address)"},
        {hash_hex(peer(1)).substr(3), 80, "to (LXMF address)"},
        {" " + hash_hex(peer(1)), 80, "to Alice (LXMF address)"},
        {hash_hex(peer(2)), 40, "to Bobby (LXMF address)"},
        {hash_hex(peer(3)), 80, "to Anonymous Peer With A Long Name (LXMF address)"},
        // Narrow, the name is kept whole and the rest gives way.
        {hash_hex(peer(3)), 40, "to Anonymous Peer With A Long Name"},
        {hash_hex(peer(3)), 30, "to Anonymous Peer With A\u2500\u2510"},
        {hash_hex(peer(4)), 40, "to unknown peer (LXMF address)"},
    };
    for (const auto& c : cases) {
        input_set_text(app->compose_to, c.to);
        Cell_Buffer b = buffer_create(c.width, 12);
        draw_compose(*app, b, Rect{0, 0, c.width, 12});
        const std::string row = buffer_row_text(b, 1);
        EXPECT_EQ(row.rfind(box + c.title, 0), 0u) << row;
        // The box's corner and the border stay where they are.
        EXPECT_TRUE(row.ends_with("\u2510\u2502")) << row;
        EXPECT_EQ(utf8_rune_count(row), static_cast<std::size_t>(c.width)) << row;
    }
}

} // namespace
