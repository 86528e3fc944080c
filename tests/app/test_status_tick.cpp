// The status line's rules, the tick's handling of session events, and the
// dirty flag.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/page.h"
#include "app/page_files.h"
#include "app/views.h"
#include "app_fixture.h"
#include "net/conversation_saves.h"
#include "store/conversation_file.h"
#include "support/test_env.h"

namespace {

class Status_Test : public App_Test {
protected:
    // A 2 KiB page from a node the directory knows at 3 hops.
    void show_node_page() {
        Hash node{};
        node[0] = 7;
        directory_upsert(app->directory, node, Hash{}, Peer_Kind::Node, "n", std::nullopt, 3);
        app->page.node = node;
        app->page.has_node = true;
        app->page.source_text = std::string(2048, 'x');
    }
    std::string shown() {
        update_title_and_status(*app);
        return std::string(app->status_text);
    }
};

TEST_F(Status_Test, MessageStaysUntilItsDeadlineOnEveryTab) {
    const std::string clock = root + "/clock";
    const int64_t start = steady_now_ns();
    write_stopped_test_clock(clock, start);
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    set_status(*app, "hello", STATUS_MESSAGE_NS);
    EXPECT_EQ(shown(), "hello");
    // On the Page tab too, over several ticks and back.
    for (Tab tab : {Tab::Conversations, Tab::Page, Tab::Page, Tab::Network}) {
        app->tab = tab;
        EXPECT_EQ(shown(), "hello") << static_cast<int>(tab);
    }

    // A message whose time is up gives way to the connection text.
    set_status(*app, "short", 0);
    EXPECT_EQ(shown(), "offline");

    // The Page tab's connection text, once the message is over, is not kept
    // as a message elsewhere.
    app->online = true;
    app->session.status_text = "online";
    set_status(*app, "hello", STATUS_MESSAGE_NS);
    app->tab = Tab::Page;
    write_stopped_test_clock(clock, start + 7'900'000'000);
    EXPECT_EQ(shown(), "hello");
    write_stopped_test_clock(clock, start + 8'000'000'000);
    EXPECT_EQ(shown(), "online");
    app->tab = Tab::Network;
    EXPECT_EQ(shown(), "online  hot:0 cold:0 lxmf:0 nodes:0 ann:0");
    unsetenv("QEL_TEST_CLOCK");
}

TEST_F(Status_Test, ConnectionTexts) {
    const struct {
        bool online;
        const char* session_status;
        Tab tab;
        const char* want;
    } cases[] = {
        {false, "", Tab::Network, "offline"},
        {false, "node start failed", Tab::Network, "node start failed"},
        {false, "node start failed", Tab::Page, "offline"},
        {true, "", Tab::Page, "online"},
        {true, "sent", Tab::Page, "sent"},
        {true, "sent", Tab::Guide, "sent  hot:0 cold:0 lxmf:0 nodes:0 ann:0"},
    };
    for (const auto& c : cases) {
        app->online = c.online;
        app->session.status_text = c.session_status;
        app->tab = c.tab;
        EXPECT_EQ(shown(), c.want) << c.session_status;
    }
}

TEST_F(Status_Test, TextsAreCutToTheirBuffers) {
    set_status(*app, std::string(300, 's'), STATUS_MESSAGE_NS);
    EXPECT_EQ(shown(), std::string(192, 's'));
    EXPECT_EQ(app->status_len, 192);

    char small[4];
    std::size_t count = 9;
    EXPECT_EQ(copy_into_fixed(small, &count, "abcdef"), "abcd");
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(copy_into_fixed(small, nullptr, "xy"), "xy");
}

// The file's count is added to the real time, or with "@" is the time itself,
// standing still; anything else counts as no offset.
TEST_F(Status_Test, TestClockFileMovesTime) {
    const std::string clock = root + "/clock";
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    const struct {
        const char* text;
        int64_t offset;
    } runs[] = {{"0\n", 0}, {"8100000000\n", 8'100'000'000}, {"-5\n", 0}, {"@\n", 0}, {"12x\n", 0},
                {"", 0}};
    for (const auto& r : runs) {
        std::ofstream(clock) << r.text;
        const int64_t before = steady_now_ns();
        const int64_t now = app_now_ns();
        const int64_t after = steady_now_ns();
        EXPECT_GE(now, before + r.offset) << r.text;
        EXPECT_LE(now, after + r.offset) << r.text;
    }
    const int64_t start = steady_now_ns();
    write_stopped_test_clock(clock, start);
    set_status(*app, "hello", STATUS_MESSAGE_NS);
    EXPECT_EQ(app_now_ns(), start);
    write_stopped_test_clock(clock, start + 7'999'999'999);
    EXPECT_EQ(shown(), "hello");
    write_stopped_test_clock(clock, start + 8'000'000'000);
    EXPECT_EQ(shown(), "offline");
    unsetenv("QEL_TEST_CLOCK");
}

TEST_F(Status_Test, TitleAndHints) {
    const struct {
        Tab tab;
        const char* want;
    } cases[] = {
        {Tab::Network, "Qel TUI  l/n/p views  / search  Enter set/open  u sync"},
        {Tab::Guide, "Qel TUI  Up/Dn scroll"},
        {Tab::Page, "Qel TUI  g URL  c cache  N new  Esc Network"},
        // A client's page server is disabled: nothing it would refuse.
        {Tab::Server, "Qel TUI"},
    };
    for (const auto& c : cases) {
        app->tab = c.tab;
        EXPECT_EQ(build_title(*app), c.want);
    }
    app->tab = Tab::Server;
    app->session.page_server.enabled = true;
    EXPECT_EQ(build_title(*app), "Qel TUI  r rescan  x delete  Up/Dn");
    app->session.page_server.enabled = false;
    app->tab = Tab::Page;
    show_node_page();
    EXPECT_EQ(build_title(*app),
              "Qel TUI  hops=3  2.0KiB  g URL  c cache  N new  s source  d save  i id  Tab focus");
    // The page's parts describe the Page tab only.
    app->tab = Tab::Guide;
    EXPECT_EQ(build_title(*app), "Qel TUI  Up/Dn scroll");
    app->tab = Tab::Page;
    app->page.node[0] = 8;
    EXPECT_EQ(build_title(*app).substr(0, 22), "Qel TUI  hops=?  2.0Ki");
    // A page opened from disk can be edited, and has nobody to identify to.
    app->page.has_node = false;
    app->page.local_path = "/pages/index.mu";
    EXPECT_EQ(build_title(*app),
              "Qel TUI  2.0KiB  g URL  c cache  e edit  N new  s source  d save  Tab focus");
}

// The frame after a key carries the hints of the state the key made; an
// idle tick redraws when a text changes, and only then.
TEST_F(Status_Test, TitleFollowsTheKeyAndIdleTicksDrawChanges) {
    const std::string pages = app->config.data_dir + "/pages";
    std::filesystem::create_directories(pages);
    std::ofstream(pages + "/p.mu") << "local page\n";
    page_open_local_file(*app, pages + "/p.mu", "/page/p.mu");
    app->page.edit_source_rect = Rect{0, 0, 40, 20};
    const std::string browse = "g URL  c cache  e edit  N new  s source  d save  Tab focus";
    const std::string edit = "Ctrl+S save  Tab preview  Esc done";
    app_on_event(*app, rune('e'));
    ASSERT_TRUE(app->page.edit_active);
    EXPECT_TRUE(std::string(app->title_text).ends_with(edit)) << app->title_text;
    app_on_event(*app, key(Event_Kind::Escape));
    EXPECT_TRUE(std::string(app->title_text).ends_with(browse)) << app->title_text;

    const std::string clock = root + "/clock";
    std::ofstream(clock) << "0\n";
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    set_status(*app, "hello", STATUS_MESSAGE_NS);
    app_on_event(*app, key(Event_Kind::None));
    app_take_dirty(*app);
    app_on_event(*app, key(Event_Kind::None));
    EXPECT_FALSE(app_take_dirty(*app));
    std::ofstream(clock) << "8100000000\n";
    app_on_event(*app, key(Event_Kind::None));
    EXPECT_EQ(app->status_text, "offline");
    EXPECT_TRUE(app_take_dirty(*app));
    unsetenv("QEL_TEST_CLOCK");
}

// At 80 columns the longest hint lines fill the bar; a message said now is
// drawn whole all the same, the hints giving way from their end, and they
// come back once its time is up.
TEST_F(Status_Test, LiveMessageTakesItsRoomFromTheHintsOnEveryTab) {
    const std::string clock = root + "/clock";
    std::ofstream(clock) << "0\n";
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    show_node_page();
    const std::string said = "select a propagation node in Network > Propagation first";
    for (Tab tab : {Tab::Conversations, Tab::Network, Tab::Page, Tab::Interfaces, Tab::Compose,
                    Tab::Config, Tab::Guide, Tab::Server}) {
        SCOPED_TRACE(static_cast<int>(tab));
        app->tab = tab;
        std::ofstream(clock) << "0\n";
        set_status(*app, said, STATUS_MESSAGE_NS);
        Cell_Buffer b = draw_frame(80, 24);
        const std::string bar = buffer_row_text(b, 23);
        buffer_destroy(b);
        EXPECT_TRUE(bar.ends_with(" " + said + " ")) << bar;
        EXPECT_TRUE(bar.starts_with(" Qel TUI")) << bar;
        // Whole hints only: the title is a prefix of the full one ending
        // before a two-blank gap.
        const std::string title = build_title(*app);
        const std::size_t end = bar.find_last_not_of(' ', bar.size() - said.size() - 2);
        const std::string kept = bar.substr(1, end);
        EXPECT_TRUE(title.starts_with(kept)) << bar;
        EXPECT_TRUE(kept == title || title.substr(kept.size(), 2) == "  ") << bar;

        std::ofstream(clock) << "8100000000\n";
        b = draw_frame(80, 24);
        const std::string later = buffer_row_text(b, 23);
        buffer_destroy(b);
        EXPECT_EQ(later.find(said), std::string::npos) << later;
        EXPECT_TRUE(later.starts_with(std::string(" ").append(title, 0, 70))) << later;
    }
    unsetenv("QEL_TEST_CLOCK");
}

TEST(FormatBytes, Thresholds) {
    const struct {
        uint64_t n;
        const char* want;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0KiB"},
        {1048575, "1024.0KiB"},
        {1048576, "1.0MiB"},
        {1073741824, "1.00GiB"},
        {UINT64_MAX, "17179869184.00GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_bytes(c.n), c.want) << c.n;
}

TEST(Guide, Lines) {
    const auto lines = guide_lines();
    ASSERT_EQ(lines.size(), 88u);
    EXPECT_EQ(lines[0], "Qel TUI");
    EXPECT_EQ(lines[47].size(), 52u);
    EXPECT_EQ(lines[87], "Other NomadNet clients can browse and download from your node");
    auto ticks = [](std::string_view s) { return std::count(s.begin(), s.end(), '`'); };
    EXPECT_EQ(ticks(lines[45]), 3);
    EXPECT_EQ(ticks(lines[46]), 2);
    EXPECT_EQ(ticks(lines[84]), 2);
}

class Tick_Test : public App_Test {
protected:
    // A fresh App whose clock, root/clock, stands at the returned reading
    // until the test moves it.
    int64_t start_afresh() {
        TearDown();
        SetUp();
        const int64_t start = steady_now_ns();
        const std::string clock = root + "/clock";
        write_stopped_test_clock(clock, start);
        setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
        return start;
    }
    // Puts an event into the session's ring as the session would, but with
    // the text as given (the session never queues an empty one itself).
    // `send`: the send it answers (0: a refusal).
    void queue(int64_t kind, const std::string& text, uint64_t send = 0) {
        Session& s = app->session;
        s.events[static_cast<std::size_t>((s.event_head + s.event_count) % 32)] = {kind, text,
                                                                                   send};
        s.event_count += 1;
    }
};

TEST_F(Tick_Test, SessionEvents) {
    app->tab = Tab::Guide;
    queue(Event_Message_Received, "");
    handle_session_events(*app);
    EXPECT_EQ(app->status_text, "message received");

    queue(Event_Sent, "");
    handle_session_events(*app);
    EXPECT_EQ(app->status_text, "sent");

    queue(Event_Page_Failed, "no path");
    handle_session_events(*app);
    EXPECT_EQ(app->page.error_text, "no path");
    EXPECT_EQ(app->status_text, "no path");

    // Empty texts and announces change nothing: the first status stays.
    set_status(*app, "online announced", STATUS_MESSAGE_NS);
    app->dirty = false;
    queue(Event_Online, "");
    queue(Event_Error, "");
    queue(Event_Announced, "announced");
    handle_session_events(*app);
    EXPECT_EQ(app->status_text, "online announced");
    EXPECT_FALSE(app->dirty);
    EXPECT_EQ(app->session.event_count, 0);
}

// An error or a save's end read in one pass with other events stays beside
// them, whichever came first; outcomes and notices still take each other's place.
TEST_F(Tick_Test, AnErrorReadWithOtherEventsIsNotCovered) {
    const std::string full = "could not save conversation with Pat: No space left on device";
    const struct {
        std::vector<std::pair<int64_t, std::string>> events;
        std::string want;
    } cases[] = {
        {{{Event_Error, full}, {Event_Sent, ""}}, "sent; " + full},
        {{{Event_Sent, ""}, {Event_Error, full}}, "sent; " + full},
        {{{Event_Saved, "conversations saved after 9 retries"},
          {Event_Saved, "peers saved after 2 retries"}},
         "conversations saved after 9 retries; peers saved after 2 retries"},
        {{{Event_Error, full}, {Event_Online, "online"}, {Event_Offline, "offline"}},
         "offline; " + full},
        {{{Event_Sent, ""}, {Event_Online, "online"}}, "online"},
    };
    for (const auto& c : cases) {
        for (const auto& [kind, text] : c.events) queue(kind, text);
        handle_session_events(*app);
        EXPECT_EQ(app->status_text, c.want);
    }
}

// A save that keeps failing is said on every tab, beside a live message and
// in place of the session's text once that is over, until a save writes.
TEST_F(Status_Test, ASaveStillFailingIsSaidBesideWhatTheLineShows) {
    const std::string clock = root + "/clock";
    const int64_t start = steady_now_ns();
    write_stopped_test_clock(clock, start);
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    const std::string full = "could not save conversation with Pat: No space left on device";
    app->online = true;
    app->session.conversation_trouble = {.failures = 3, .text = full};
    app->session.status_text = "sent";
    set_status(*app, "sent", STATUS_MESSAGE_NS);
    for (Tab tab : {Tab::Conversations, Tab::Page, Tab::Compose}) {
        app->tab = tab;
        EXPECT_EQ(shown(), "sent; " + full) << static_cast<int>(tab);
    }
    write_stopped_test_clock(clock, start + STATUS_MESSAGE_NS);
    app->tab = Tab::Page;
    EXPECT_EQ(shown(), full);
    app->tab = Tab::Guide;
    EXPECT_EQ(shown(), full + "  hot:0 cold:0 lxmf:0 nodes:0 ann:0");
    const std::string peers = "could not save peers to peers.msgpack";
    app->session.peer_trouble = {.failures = 1, .text = peers};
    EXPECT_EQ(shown(), full + "; " + peers + "  hot:0 cold:0 lxmf:0 nodes:0 ann:0");
    // Each is said once, also when a message already says one of them.
    set_status(*app, peers, STATUS_MESSAGE_NS);
    EXPECT_EQ(shown(), peers + "; " + full);
    write_stopped_test_clock(clock, start + 2 * STATUS_MESSAGE_NS);

    app->session.conversation_trouble = {};
    app->session.peer_trouble = {};
    EXPECT_EQ(shown(), "sent  hot:0 cold:0 lxmf:0 nodes:0 ann:0");
    unsetenv("QEL_TEST_CLOCK");
}

// While a save keeps failing, the key hints give it their room on every tab,
// as to a live message, and the stats after it give way next: whole at 80
// columns, its beginning at 40; both troubles, conversations first.
TEST_F(Status_Test, ASaveStillFailingTakesTheHintsRoomAtEverySize) {
    const std::string full = "could not save conversation with node peer: No space left on device";
    const std::string peers = "could not save peers to peers.msgpack: No space left on device";
    app->online = true;
    app->session.conversation_trouble = {.failures = 2, .text = full};
    const auto bar = [&](int64_t width) {
        Cell_Buffer b = draw_frame(width, 24);
        const std::string row = buffer_row_text(b, 23);
        buffer_destroy(b);
        return row;
    };
    for (Tab tab : {Tab::Conversations, Tab::Network, Tab::Page, Tab::Interfaces, Tab::Compose,
                    Tab::Config, Tab::Guide, Tab::Server}) {
        SCOPED_TRACE(static_cast<int>(tab));
        app->tab = tab;
        app->session.peer_trouble = {};
        const std::string at80 = bar(80);
        EXPECT_TRUE(at80.starts_with(" Qel TUI  ") && at80.ends_with(" " + full + " ")) << at80;
        EXPECT_TRUE(bar(40).ends_with("  " + full.substr(0, 37) + " ")) << bar(40);
        // Where it all fits, the hints and the stats stay.
        const std::string wide = bar(200);
        EXPECT_TRUE(wide.starts_with(" " + build_title(*app) + "  ")) << wide;
        EXPECT_NE(wide.find(full), std::string::npos) << wide;
        app->session.peer_trouble = {.failures = 1, .text = peers};
        EXPECT_TRUE(bar(80).ends_with("  " + (full + "; " + peers).substr(0, 77) + " ")) << bar(80);
        EXPECT_NE(bar(200).find(full + "; " + peers), std::string::npos) << bar(200);
    }
    // Once it is saved, the hints come back.
    app->session.conversation_trouble = {};
    app->session.peer_trouble = {};
    app->tab = Tab::Conversations;
    EXPECT_TRUE(bar(80).starts_with(" " + build_title(*app).substr(0, 60))) << bar(80);
}

// The same error said several times at once is said once; one said once is
// joined, not replaced, by another of its kind said before its time is up,
// while outcomes and notices still take each other's place.
TEST_F(Tick_Test, AnErrorSaidAgainIsSaidOnceAndLaterOnesJoinIt) {
    const std::string clock = root + "/clock";
    const int64_t start = steady_now_ns();
    int64_t now = start;
    write_stopped_test_clock(clock, now);
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    const std::string forged = "signature rejected";
    const std::string full = "could not save conversation with Pat: No space left on device";
    const std::string convs = "conversations saved after 21 retries";
    const std::string peers = "peers saved after 4 retries";
    using Drain = std::vector<std::pair<int64_t, std::string>>;
    const struct {
        const char* name;
        std::vector<Drain> drains;
        // Between two drains.
        int64_t apart_ns;
        std::string want;
    } cases[] = {
        {"eight at once", {Drain(8, {Event_Error, forged})}, 0, forged},
        {"beside an outcome",
         {{{Event_Error, forged}, {Event_Sent, ""}, {Event_Error, forged}, {Event_Error, full}}},
         0,
         "sent; " + forged + "; " + full},
        {"saves' ends 1.5 s apart",
         {{{Event_Saved, convs}}, {{Event_Saved, peers}}},
         1'500'000'000,
         convs + "; " + peers},
        {"errors 1 s apart, one again",
         {{{Event_Error, forged}}, {{Event_Error, full}, {Event_Error, forged}}},
         1'000'000'000,
         forged + "; " + full},
        {"beside a later outcome",
         {{{Event_Error, forged}}, {{Event_Sent, ""}, {Event_Error, full}}},
         1'000'000'000,
         "sent; " + forged + "; " + full},
        {"an outcome alone takes its place",
         {{{Event_Error, forged}}, {{Event_Sent, ""}}},
         1'000'000'000,
         "sent"},
        {"after its time",
         {{{Event_Saved, convs}}, {{Event_Saved, peers}}},
         STATUS_MESSAGE_NS,
         peers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing of the case before is still shown.
        now += 2 * STATUS_MESSAGE_NS;
        write_stopped_test_clock(clock, now);
        for (std::size_t i = 0; i < c.drains.size(); ++i) {
            if (i > 0) {
                now += c.apart_ns;
                write_stopped_test_clock(clock, now);
            }
            for (const auto& [kind, text] : c.drains[i]) queue(kind, text);
            handle_session_events(*app);
        }
        EXPECT_EQ(app->status_text, c.want);
    }
    unsetenv("QEL_TEST_CLOCK");
}

// A quit held back keeps its text first while the next key may still quit:
// what is read meanwhile (a message, the end of one of the saves it names)
// joins it instead of hiding how to quit and what quitting would lose. A key
// lets the hold go, and events then take the line as before.
TEST_F(Tick_Test, AHeldQuitStaysSaidBesideWhatIsReadBeforeTheNextKey) {
    const std::string clock = root + "/clock";
    write_stopped_test_clock(clock, steady_now_ns());
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    const std::string convs = "conversations saved after 3 retries";
    const struct {
        const char* name;
        std::vector<std::pair<int64_t, std::string>> events;
        std::string after_hold;
    } cases[] = {
        {"a save's end", {{Event_Saved, convs}}, convs},
        {"a message", {{Event_Message_Received, ""}}, "message received"},
        {"a message and a save's end",
         {{Event_Message_Received, ""}, {Event_Saved, convs}},
         "message received; " + convs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->tab = Tab::Compose;
        input_set_text(app->compose_message, "draft");
        ASSERT_FALSE(app_quit_allowed(*app));
        const std::string held(app->status_text);
        ASSERT_EQ(held, "unsent message: Ctrl+Q again quits");
        for (const auto& [kind, text] : c.events) queue(kind, text);
        handle_session_events(*app);
        EXPECT_EQ(app->status_text, held + "; " + c.after_hold);
        // The next quit still goes, as the line says.
        EXPECT_TRUE(app_quit_allowed(*app));

        // Once a key let the hold go, what is read takes the line.
        ASSERT_FALSE(app_quit_allowed(*app));
        way_out_key_seen(*app);
        for (const auto& [kind, text] : c.events) queue(kind, text);
        handle_session_events(*app);
        EXPECT_EQ(app->status_text, c.after_hold);
        way_out_key_seen(*app);
    }
    unsetenv("QEL_TEST_CLOCK");
}

// A held quit lasts exactly as long as the line says it, and what the line
// says is what a quit would lose when the user next acts: it stays past any
// message's time and first beside what is read meanwhile (from the bus or
// from another program's files); a save that writes meanwhile leaves it, and
// with nothing left to lose the hold ends and says so; a loss it does not
// name ends it, so the next press holds again, naming that.
TEST_F(Tick_Test, AHeldQuitSaysWhatAQuitWouldLoseWhenTheUserActs) {
    enum class Held { Words, Pat, Pat_And_Bob };
    enum class Then { Wait, Read, Take_In, Key, Write, Pat_Still_Fails, Bob_Fails };
    const std::string words = "unsent message: Ctrl+Q again quits";
    const std::string pat_fails =
        "Ctrl+Q again quits without it: could not save conversation with Pat: Not a directory";
    const std::string both_fail =
        "Ctrl+Q again quits without them: could not save 2 conversations: Not a directory";
    const struct {
        const char* name;
        Held held;
        Then then;
        // The line after it; empty: the held text has left it.
        std::string after;
        // The line past 30 s more, no key pressed.
        std::string later;
        // The next Ctrl+Q quits; else it holds again with `again`.
        bool quits;
        std::string again;
    } cases[] = {
        {"past its time", Held::Words, Then::Wait, words, words, true, ""},
        {"past its time, a save failing", Held::Pat, Then::Wait, pat_fails, pat_fails, true, ""},
        {"a message read", Held::Pat, Then::Read, pat_fails + "; message received", pat_fails, true,
         ""},
        {"a message another program stored", Held::Words, Then::Take_In, words + "; from Alice",
         words, true, ""},
        {"a key", Held::Words, Then::Key, "", "", false, words},
        {"the save writes", Held::Pat, Then::Write,
         "nothing left unsaved: Ctrl+Q quits; conversations saved after 2 retries", "", true, ""},
        {"one of two saves writes", Held::Pat_And_Bob, Then::Pat_Still_Fails, pat_fails, pat_fails,
         true, ""},
        {"another conversation fails", Held::Pat, Then::Bob_Fails, "", "", false, both_fail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t start = start_afresh();
        const std::string clock = root + "/clock";
        const std::string convs = root + "/data/conversations";
        std::filesystem::create_directories(root + "/data");
        if (c.held != Held::Words) std::ofstream(convs) << "in the way";
        const auto stored = [&](uint8_t fill, const char* name) {
            Hash peer{};
            peer.fill(fill);
            Stored_Message m;
            m.content = "kept";
            conversations_add_message(app->conversations, peer, m, name);
            app->session.messages_stored = true;
            session_save_conversations(app->session, &app->directory, &app->conversations,
                                       &app->config);
            return peer;
        };
        app->tab = Tab::Guide;
        if (c.held == Held::Words) input_set_text(app->compose_message, "draft");
        const Hash pat = c.held == Held::Words ? Hash{} : stored(0x2a, "Pat");
        if (c.held == Held::Pat_And_Bob) stored(0x2b, "Bob");
        ASSERT_FALSE(app_quit_allowed(*app));
        ASSERT_EQ(app->status_text, c.held == Held::Words ? words
                                    : c.held == Held::Pat ? pat_fails
                                                          : both_fail);

        switch (c.then) {
        case Then::Wait: write_stopped_test_clock(clock, start + 30'000'000'000); break;
        case Then::Read:
            queue(Event_Message_Received, "");
            handle_session_events(*app);
            break;
        case Then::Take_In: {
            Conversations other;
            conversations_init(other);
            Hash alice{};
            alice.fill(1);
            Stored_Message m;
            m.content = "from the other program";
            conversations_add_message(other, alice, m, "Alice");
            ASSERT_TRUE(conversations_save_unsaved(other, app->config));
            conversations_destroy(other);
            app->conv_watch_due_ns = 0;
            take_conversation_changes(*app);
            break;
        }
        case Then::Key: app_dispatch(*app, key(Event_Kind::Down)); break;
        case Then::Write:
        case Then::Pat_Still_Fails:
            std::filesystem::remove(convs);
            if (c.then == Then::Pat_Still_Fails) {
                std::filesystem::create_directories(convs);
                std::ofstream(convs + "/" + hash_hex(pat)) << "in the way";
            }
            app->session.messages_stored = true;
            session_save_conversations(app->session, &app->directory, &app->conversations,
                                       &app->config);
            handle_session_events(*app);
            break;
        case Then::Bob_Fails: stored(0x2b, "Bob"); break;
        }
        way_out_follow(*app);
        update_title_and_status(*app);
        const std::string after(app->status_text);
        if (c.after.empty()) {
            EXPECT_FALSE(after.starts_with(c.held == Held::Words ? words : pat_fails)) << after;
        } else {
            EXPECT_EQ(after, c.after);
        }

        write_stopped_test_clock(clock, start + 60'000'000'000);
        way_out_follow(*app);
        update_title_and_status(*app);
        if (!c.later.empty()) {
            EXPECT_EQ(app->status_text, c.later);
        }
        // How to quit shows at every size, the narrowest too.
        for (const int64_t width : {40, 80, 160})
            for (int64_t height = 22; height <= 32; ++height) {
                if (c.later.empty() || (width == 160 && height != 30)) continue;
                const Cell_Buffer frame = draw_frame(width, height);
                EXPECT_NE(buffer_row_text(frame, height - 1).find(c.later.substr(0, 18)),
                          std::string::npos)
                    << width << "x" << height << ": " << buffer_row_text(frame, height - 1);
            }
        EXPECT_EQ(app_quit_allowed(*app), c.quits);
        if (!c.quits) {
            EXPECT_EQ(app->status_text, c.again);
            EXPECT_TRUE(app_quit_allowed(*app));
        }
        unsetenv("QEL_TEST_CLOCK");
    }
}

// Whether the text is whole UTF-8: no character cut or broken.
bool whole_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80    ? 1
                              : lead >= 0xF0 ? 4
                              : lead >= 0xE0 ? 3
                              : lead >= 0xC0 ? 2
                                             : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::size_t times_in(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++n;
    return n;
}

// The held quit's text, as a line 40, 80 or 160 columns wide shows it, says
// how to quit first and, from 80 columns, names every kind of loss a quit
// would make: the words, the conversations (each by name, or their count
// where the names do not fit) and the peer file; the reasons where they fit.
// What is said after it is said once, whole where it fits and cut only at a
// character's end, and a send's outcome is said though the held text holds
// its word ("sent" in "unsent"). Names long, Cyrillic and wide.
TEST_F(Tick_Test, AHeldQuitNamesEveryLossWithinTheLineAndWhatIsSaidAfterIt) {
    const std::string cyrillic =
        "Очень-очень длинное имя собеседника по имени Чарли из соседней деревни";
    // As labels are shown: 64 characters at most.
    const std::string cyrillic_shown =
        "Очень-очень длинное имя собеседника по имени Чарли из соседней д";
    const std::string cjk = "長い名前の友達のチャーリー";
    const std::string latin = "Bartholomew Fitzgerald-Montgomery of the Northern Reaches";
    const std::string peers_said = "could not save peers to peers.msgpack";
    enum class Then { Wait, Sent, Message, Long_Message, Page };
    const struct {
        const char* name;
        bool unsent, edited, sending;
        std::vector<std::string> failing;
        bool peers;
        Then then;
        // The status at 80 and 160 columns, held and once `then` came; an
        // empty one after it: the hold has ended.
        std::string at_80, at_160, then_80, then_160;
    } cases[] = {
        {"words, three conversations, the peer file",
         true,
         false,
         false,
         {"Alice", "Bob", "Carol"},
         true,
         Then::Message,
         "Ctrl+Q again quits without them: unsent message, 3 conversations, peers",
         "Ctrl+Q again quits without them: unsent message; could not save conversations with "
         "Alice, Bob and Carol; " +
             peers_said,
         "Ctrl+Q again quits without them: unsent, 3 conversations, peers; from Bob",
         "Ctrl+Q again quits without them: unsent message; could not save conversations with "
         "Alice, Bob and Carol; " +
             peers_said + "; from Bob"},
        {"a long name, the peer file",
         false,
         false,
         false,
         {latin},
         true,
         Then::Wait,
         "Ctrl+Q again quits without them: conversation with Bartholome\u2026, peers.msgpack",
         "Ctrl+Q again quits without them: could not save conversation with Bartholomew "
         "Fitzgerald-Montgomery of the Northern R\u2026; " +
             peers_said,
         "",
         ""},
        {"a Cyrillic name and an edit",
         false,
         true,
         false,
         {cyrillic},
         false,
         Then::Wait,
         "Ctrl+S save, Ctrl+Q again quits without them: unsaved changes, 1 conversation",
         "Ctrl+S save, Ctrl+Q again quits without them: unsaved changes; could not save "
         "conversation with Очень-очень длинное имя собеседника по имени Чарли из соседн\u2026",
         "",
         ""},
        {"a wide name, words and the peer file; a page comes",
         true,
         false,
         false,
         {cjk},
         true,
         Then::Page,
         "Ctrl+Q again quits without them: unsent message, 1 conversation, peers",
         "Ctrl+Q again quits without them: unsent message; could not save conversation with " +
             cjk + "; " + peers_said,
         "Ctrl+Q again quits: unsent, 1 conversation, peers; page /page/index.mu",
         "Ctrl+Q again quits without them: unsent message; could not save conversation with "
         "長い名前の友達\u2026; " +
             peers_said + "; page /page/index.mu"},
        {"all of it",
         true,
         true,
         true,
         {"Alice", cyrillic, cjk},
         true,
         Then::Wait,
         "Ctrl+Q again quits: edit, unsent, sending, 3 conversations, peers",
         "Ctrl+S save, Ctrl+Q again quits without them: unsaved changes, unsent message, a "
         "message still sending, 3 conversations, peers.msgpack",
         "",
         ""},
        {"a send delivered",
         true,
         false,
         true,
         {},
         false,
         Then::Sent,
         "unsent message and a message still sending: Ctrl+Q again quits",
         "unsent message and a message still sending: Ctrl+Q again quits",
         "unsent message: Ctrl+Q again quits; sent",
         "unsent message: Ctrl+Q again quits; sent"},
        // The hold names the edit; the message's conversation cannot be saved.
        {"an edit, then a message from a Cyrillic name",
         false,
         true,
         false,
         {},
         false,
         Then::Long_Message,
         "unsaved changes: Ctrl+S save, Ctrl+Q again quits",
         "unsaved changes: Ctrl+S save, Ctrl+Q again quits",
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t start = start_afresh();
        const std::string clock = root + "/clock";
        const std::string data = root + "/data";
        std::filesystem::create_directories(data);
        // A file cannot be written while its folder or temporary name is taken.
        if (!c.failing.empty() || c.then == Then::Long_Message)
            std::ofstream(data + "/conversations") << "in the way";
        if (c.peers) {
            std::filesystem::create_directories(data + "/peers.msgpack.tmp");
            directory_bind_spill(app->directory, app->config);
            app->directory.unsaved = true;
        }
        std::vector<Hash> peers;
        for (const std::string& name : c.failing) {
            Hash peer{};
            peer.fill(static_cast<uint8_t>(0x21 + peers.size()));
            Stored_Message m;
            m.content = "kept";
            conversations_add_message(app->conversations, peer, m, name);
            peers.push_back(peer);
        }
        app->tab = Tab::Guide;
        if (c.unsent) input_set_text(app->compose_message, "draft");
        if (c.edited) edit_unsaved("typed");
        app->session.send_job.active = c.sending;
        ASSERT_FALSE(app_quit_allowed(*app));

        // The status part of the last row at each size; at 40 how to quit leads.
        const auto check_rows = [&](const std::string& at_80, const std::string& at_160) {
            for (const int64_t width : {40, 80, 160})
                for (int64_t height = 22; height <= 32; ++height) {
                    if (width == 160 && height != 30) continue;
                    const std::string row = buffer_row_text(draw_frame(width, height), height - 1);
                    const std::string& whole = width == 80 ? at_80 : at_160;
                    if (width == 40)
                        EXPECT_NE(row.find("Ctrl+Q again quits"), std::string::npos) << row;
                    else
                        EXPECT_TRUE(row.ends_with(" " + whole + " "))
                            << width << "x" << height << ": " << row;
                }
        };
        check_rows(c.at_80, c.at_160);

        Hash stranger{};
        stranger.fill(0x7c);
        switch (c.then) {
        case Then::Wait: write_stopped_test_clock(clock, start + 30'000'000'000); break;
        case Then::Sent:
            app->session.send_job.active = false;
            queue(Event_Sent, "");
            handle_session_events(*app);
            break;
        case Then::Message:
            queue(Event_Message_Received, "from " + hash_hex(peers[1]));
            handle_session_events(*app);
            break;
        case Then::Long_Message: {
            queue(Event_Message_Received, "from " + hash_hex(stranger));
            Stored_Message m;
            m.content = "on a full disk";
            conversations_add_message(app->conversations, stranger, m, cyrillic);
            app->session.messages_stored = true;
            session_save_conversations(app->session, &app->directory, &app->conversations,
                                       &app->config);
            handle_session_events(*app);
            break;
        }
        case Then::Page:
            page_clear(*app);
            set_status(*app, "page /page/index.mu", STATUS_MESSAGE_NS);
            break;
        }
        way_out_follow(*app);
        update_title_and_status(*app);
        const std::string status(app->status_text);
        EXPECT_TRUE(whole_utf8(status)) << status;
        if (c.then == Then::Long_Message) {
            // The hold has ended: a loss it does not name. The message and
            // the failure are each said once, the failure cut where the
            // status ends.
            EXPECT_TRUE(status.starts_with("from " + cyrillic_shown +
                                           "; could not save "
                                           "conversation with Очень"))
                << status;
            EXPECT_EQ(times_in(status, "could not save"), 1u) << status;
            EXPECT_EQ(times_in(status, "from "), 1u) << status;
            ASSERT_FALSE(app_quit_allowed(*app));
            check_rows(cases[2].at_80, cases[2].at_160);
        } else {
            check_rows(c.then_80.empty() ? c.at_80 : c.then_80,
                       c.then_160.empty() ? c.at_160 : c.then_160);
        }
        // The next Ctrl+Q quits, as the line says.
        EXPECT_TRUE(app_quit_allowed(*app));
        unsetenv("QEL_TEST_CLOCK");
    }
}

// A send whose outcome cannot be saved: its "sent" and the failed save are
// said together for the message's 8 s, read in one pass or one just before
// the other, with a quit held meanwhile or without (the failure, a loss the
// hold does not name, ends the hold; the next Ctrl+Q holds again), each once
// and at 40, 80 and 160 columns; the failure alone stays after them.
TEST_F(Tick_Test, ASendsSentStaysBesideTheSaveThatFailedAsItEnded) {
    const std::string full = "could not save conversation with Pat: Not a directory";
    const std::string held = "unsent message and a message still sending: Ctrl+Q again quits";
    enum class Read { Together, Sent_First, Failure_First };
    for (const bool quit : {false, true})
        for (const Read read : {Read::Together, Read::Sent_First, Read::Failure_First}) {
            SCOPED_TRACE(std::string(quit ? "held" : "not held") + ", read " +
                         std::to_string(static_cast<int>(read)));
            const int64_t start = start_afresh();
            const std::string clock = root + "/clock";
            std::filesystem::create_directories(root + "/data");
            std::ofstream(root + "/data/conversations") << "in the way";
            app->tab = Tab::Conversations;
            app->session.send_job.active = true;
            if (quit) {
                input_set_text(app->compose_message, "typed after");
                ASSERT_FALSE(app_quit_allowed(*app));
                ASSERT_EQ(app->status_text, held);
            }
            const auto tick = [&] {
                handle_session_events(*app);
                way_out_follow(*app);
                update_title_and_status(*app);
            };
            // The send ends: its outcome is stored, and the save fails.
            const auto sent = [&] {
                app->session.send_job.active = false;
                queue(Event_Sent, "");
            };
            const auto failed = [&] {
                app->session.send_job.active = false;
                Hash pat{};
                pat.fill(0x2a);
                Stored_Message m;
                m.content = "on its way";
                conversations_add_message(app->conversations, pat, m, "Pat");
                app->session.messages_stored = true;
                session_save_conversations(app->session, &app->directory, &app->conversations,
                                           &app->config);
            };
            if (read == Read::Failure_First) {
                failed();
                tick();
                sent();
            } else {
                sent();
                if (read == Read::Sent_First) tick();
                failed();
            }
            tick();
            for (const int64_t later : {int64_t{0}, STATUS_MESSAGE_NS - 100'000'000}) {
                write_stopped_test_clock(clock, start + later);
                for (const int64_t width : {40, 80, 160}) {
                    const std::string row = buffer_row_text(draw_frame(width, 24), 23);
                    SCOPED_TRACE(std::to_string(later) + " ns, " + std::to_string(width) +
                                 " columns: " + row);
                    const std::string shown = ("sent; " + full).substr(0, width - 3);
                    EXPECT_TRUE(row.ends_with(std::string(" ").append(shown).append(" ")));
                    EXPECT_EQ(times_in(row, "sent"), 1u);
                }
            }
            write_stopped_test_clock(clock, start + STATUS_MESSAGE_NS);
            update_title_and_status(*app);
            const std::string row = buffer_row_text(draw_frame(80, 24), 23);
            EXPECT_TRUE(row.ends_with(" " + full + " ")) << row;
            EXPECT_EQ(times_in(row, "sent"), 0u) << row;
            if (quit) {
                EXPECT_FALSE(app_quit_allowed(*app));
                EXPECT_EQ(app->status_text,
                          "Ctrl+Q again quits without them: unsent message; " + full);
            }
            unsetenv("QEL_TEST_CLOCK");
        }
}

// The words of a send leave their line at Enter; the line holds only what was
// typed since. "Sent" leaves that alone; a failure gives the words back in
// front of it. The reply line stays open either way.
class Send_Outcome_Test : public Tick_Test {
protected:
    void SetUp() override {
        Tick_Test::SetUp();
        to.fill(1);
        other.fill(2);
        conversations_get_or_create(app->conversations, to, "Alice");
        conversations_get_or_create(app->conversations, other, "Bob");
        target.fill(5);
    }
    // A send of "hi" from `origin` to Alice, answering `target` from the
    // reply line, running while the lines hold what is given.
    void running(Send_Origin origin, const char* reply_now, const char* compose_now) {
        app->reply_mode = true;
        app->reply_peer = to;
        app->reply_to = target;
        app->reply_to_set = true;
        input_set_text(app->reply_input, reply_now);
        input_set_text(app->compose_to, hash_hex(to));
        input_set_text(app->compose_message, compose_now);
        app->send_origin = origin;
        app->send_attempt = SEND;
        app->send_text = "hi";
        app->send_peer = to;
        app->send_reply_to = origin == Send_Origin::Reply ? target : Digest{};
    }
    // The running send's outcome.
    void outcome(int64_t kind, const std::string& text) { queue(kind, text, SEND); }
    static constexpr uint64_t SEND = 3;
    Hash to{}, other{};
    Digest target{};
};

TEST_F(Send_Outcome_Test, SentWordsNeverComeBackAndFailedOnesComeBackInFront) {
    const struct {
        const char* name;
        Send_Origin origin;
        int64_t outcome;
        const char* reply_now;
        const char* compose_now;
        const char* reply_after;
        const char* compose_after;
        bool target_after;
        const char* status;
    } cases[] = {
        {"reply sent", Send_Origin::Reply, Event_Sent, "", "draft", "", "draft", false, "sent"},
        {"typed on meanwhile", Send_Origin::Reply, Event_Sent, "beta", "", "beta", "", false,
         "sent"},
        {"compose sent", Send_Origin::Compose, Event_Sent, "draft", "", "draft", "", true, "sent"},
        {"reply failed", Send_Origin::Reply, Event_Send_Failed, "", "", "hi", "", true,
         "path not found: message back in the reply line to Alice"},
        {"reply failed, typed on", Send_Origin::Reply, Event_Send_Failed, "beta", "", "hi beta", "",
         true, "path not found: message back in the reply line to Alice"},
        {"compose failed", Send_Origin::Compose, Event_Send_Failed, "", "", "", "hi", true,
         "path not found: message back in Compose"},
        {"compose failed, typed on", Send_Origin::Compose, Event_Send_Failed, "", "more", "",
         "hi\nmore", true, "path not found: message back in Compose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        running(c.origin, c.reply_now, c.compose_now);
        outcome(c.outcome, c.outcome == Event_Sent ? "" : "path not found");
        handle_session_events(*app);
        EXPECT_TRUE(app->reply_mode);
        EXPECT_EQ(input_text(app->reply_input), c.reply_after);
        EXPECT_EQ(input_text(app->compose_message), c.compose_after);
        EXPECT_EQ(app->reply_to_set, c.target_after);
        EXPECT_EQ(app->send_origin, Send_Origin::None);
        EXPECT_EQ(app->status_text, c.status);
    }
    // Given back in front, the cursor stays on the words typed since.
    running(Send_Origin::Reply, "beta", "");
    app->reply_input.cursor = 2;
    outcome(Event_Send_Failed, "path not found");
    handle_session_events(*app);
    EXPECT_EQ(app->reply_input.cursor, 5);
}

// A line written to another peer since takes no words of this one's: they go
// where they would reach their own peer, or stay in the conversation only.
// A refusal read in the same pass as the running send's own outcome answers
// no send: only that outcome says what comes back.
TEST_F(Send_Outcome_Test, ARefusalReadBesideTheRunningSendsOutcomeGivesNothingBack) {
    running(Send_Origin::Compose, "", "beta");
    queue(Event_Send_Failed, "send busy");
    outcome(Event_Sent, "");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->compose_message), "beta");
    EXPECT_EQ(app->status_text, "sent");
    EXPECT_EQ(app->send_origin, Send_Origin::None);

    running(Send_Origin::Compose, "", "beta");
    queue(Event_Send_Failed, "send busy");
    outcome(Event_Send_Failed, "stamp timeout");
    queue(Event_Send_Failed, "page busy");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->compose_message), "hi\nbeta");
    EXPECT_EQ(app->status_text, "page busy");
}

// A send ended here (a restart, a quit) gives its words back at once; no
// refusal or late outcome of it brings them back again.
TEST_F(Send_Outcome_Test, ASendEndedHereGivesItsWordsBackOnce) {
    running(Send_Origin::Compose, "", "");
    app->session.send_job.active = true;
    app->session.send_job.attempt = SEND;
    EXPECT_EQ(send_end(*app), "message back in Compose");
    EXPECT_FALSE(session_send_busy(app->session));
    EXPECT_EQ(input_text(app->compose_message), "hi");
    input_set_text(app->compose_message, "hi second part");
    queue(Event_Send_Failed, "page busy");
    outcome(Event_Send_Failed, "link timeout");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->compose_message), "hi second part");
    EXPECT_EQ(send_end(*app), "");
}

// Words given back wait in their line: the keys stay in the line the user
// is typing in, and the reply line stays closed.
TEST_F(Send_Outcome_Test, WordsGivenBackLeaveTheOpenLineTheKeys) {
    const struct {
        const char* name;
        Tab tab;
        bool App::*mode;
        Text_Input App::*input;
    } lines[] = {
        {"filter", Tab::Conversations, &App::conv_filter_mode, &App::conv_filter_input},
        {"search", Tab::Guide, &App::search_active, &App::search_input},
        {"url", Tab::Page, &App::url_edit_mode, &App::url_input},
        {"config", Tab::Config, &App::config_edit_mode, &App::config_input},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.name);
        running(Send_Origin::Reply, "", "");
        app->reply_mode = false;
        app->tab = line.tab;
        (*app).*line.mode = true;
        input_set_text((*app).*line.input, "zz");
        outcome(Event_Send_Failed, "path not found");
        handle_session_events(*app);
        EXPECT_EQ(app->status_text, "path not found: message back in the reply line to Alice");
        EXPECT_FALSE(app->reply_mode);
        app_dispatch(*app, rune('t'));
        EXPECT_EQ(input_text((*app).*line.input), "zzt");
        EXPECT_EQ(input_text(app->reply_input), "hi");
        EXPECT_TRUE((*app).*line.mode);
        (*app).*line.mode = false;
        input_clear((*app).*line.input);
    }
    // Compose's address being typed is not written over: the words go to
    // the reply line.
    running(Send_Origin::Compose, "", "");
    app->reply_mode = false;
    app->tab = Tab::Compose;
    app->compose_focus = 0;
    input_set_text(app->compose_to, "ab12");
    outcome(Event_Send_Failed, "path not found");
    handle_session_events(*app);
    EXPECT_EQ(app->status_text, "path not found: message back in the reply line to Alice");
    app_dispatch(*app, rune('c'));
    EXPECT_EQ(input_text(app->compose_to), "ab12c");
    EXPECT_EQ(input_text(app->compose_message), "");
    EXPECT_EQ(input_text(app->reply_input), "hi");
}

// Words waiting in the reply line stay written to their conversation when
// Enter opens the line on another one.
TEST_F(Send_Outcome_Test, WordsWaitingInTheReplyLineKeepTheirConversation) {
    running(Send_Origin::Reply, "", "");
    app->reply_mode = false;
    outcome(Event_Send_Failed, "path not found");
    handle_session_events(*app);
    app->tab = Tab::Conversations;
    refresh_conv_list(*app);
    select_conversation(*app, other);
    start_reply(*app);
    EXPECT_TRUE(app->reply_mode);
    EXPECT_EQ(app->reply_peer, to);
    EXPECT_EQ(input_text(app->reply_input), "hi");
    EXPECT_EQ(app->status_text, "the reply line holds words for Alice  Enter send  Esc cancel");
    // An empty line opens on the conversation shown.
    input_clear(app->reply_input);
    start_reply(*app);
    EXPECT_EQ(app->reply_peer, other);
}

TEST_F(Send_Outcome_Test, FailedWordsNeverJoinALineWrittenToAnotherPeer) {
    // The reply line moved on to Bob and has words for him: Compose takes
    // them back, addressed to Alice again.
    running(Send_Origin::Reply, "for Bob", "");
    app->reply_peer = other;
    input_set_text(app->compose_to, hash_hex(other));
    outcome(Event_Send_Failed, "no path");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->reply_input), "for Bob");
    EXPECT_EQ(app->reply_peer, other);
    EXPECT_EQ(input_text(app->compose_message), "hi");
    EXPECT_EQ(input_text(app->compose_to), hash_hex(to));
    EXPECT_EQ(app->status_text, "no path: message back in Compose");

    // An empty reply line opened on Bob since goes back to Alice, with the
    // message the words answered.
    running(Send_Origin::Reply, "", "draft");
    app->reply_peer = other;
    app->reply_to_set = false;
    input_set_text(app->compose_to, hash_hex(other));
    outcome(Event_Send_Failed, "no path");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->reply_input), "hi");
    EXPECT_EQ(app->reply_peer, to);
    EXPECT_TRUE(app->reply_to_set);
    EXPECT_EQ(app->reply_to, target);
    EXPECT_EQ(input_text(app->compose_message), "draft");

    // Compose's address changed with nothing typed: it names Alice again.
    running(Send_Origin::Compose, "for Bob", "");
    app->reply_peer = other;
    input_set_text(app->compose_to, hash_hex(other));
    outcome(Event_Send_Failed, "no path");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->compose_message), "hi");
    EXPECT_EQ(input_text(app->compose_to), hash_hex(to));
    EXPECT_EQ(input_text(app->reply_input), "for Bob");

    // Both lines hold words for Bob: the failed message stays in Alice's
    // conversation, and the status says so.
    running(Send_Origin::Compose, "for Bob", "also for Bob");
    app->reply_peer = other;
    input_set_text(app->compose_to, hash_hex(other));
    outcome(Event_Send_Failed, "no path");
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->compose_message), "also for Bob");
    EXPECT_EQ(input_text(app->reply_input), "for Bob");
    EXPECT_EQ(app->status_text, "no path: message left failed in its conversation");
}

TEST_F(Tick_Test, ABusyRefusalLeavesTheRunningSendItsWords) {
    // Enter pressed again while the send runs is refused as busy: the words
    // typed since stay in the line, and the running send still owns its own,
    // which it never puts back there once sent.
    app->reply_mode = true;
    app->reply_to_set = true;
    input_set_text(app->reply_input, "hi again");
    app->send_origin = Send_Origin::Reply;
    app->send_attempt = 4;
    app->send_text = "hi";
    app->session.send_job.active = true;
    queue(Event_Send_Failed, "send busy");
    handle_session_events(*app);
    EXPECT_EQ(app->send_origin, Send_Origin::Reply);
    EXPECT_EQ(input_text(app->reply_input), "hi again");
    app->session.send_job.active = false;
    queue(Event_Sent, "", 4);
    handle_session_events(*app);
    EXPECT_EQ(input_text(app->reply_input), "hi again");
    EXPECT_FALSE(app->reply_to_set);
}

TEST_F(Tick_Test, ReceivedMessageNamesTheSenderByLabel) {
    Hash alice{}, bob{}, eve{}, stranger{};
    alice.fill(1);
    bob.fill(2);
    eve.fill(3);
    stranger.fill(4);
    directory_upsert(app->directory, alice, Hash{}, Peer_Kind::Lxmf, "Alice", std::nullopt, 1);
    directory_upsert(app->directory, bob, Hash{}, Peer_Kind::Lxmf, "Bob", std::nullopt, 1);
    conversations_get_or_create(app->conversations, bob, "Bob").custom_name = "Bobby";
    conversations_get_or_create(app->conversations, eve, "Eve").custom_name = "E\x1b]0;x\a";
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"from " + hash_hex(alice), "from Alice"},
        {"from " + hash_hex(bob), "from Bobby"},
        {"from " + hash_hex(eve), "from E ]0;x "},
        {"from " + hash_hex(stranger), "from " + hash_hex(stranger)},
        {"from nobody", "from nobody"},
    };
    app->tab = Tab::Guide;
    for (const auto& c : cases) {
        queue(Event_Message_Received, c.text);
        app->session.status_text = c.text;
        handle_session_events(*app);
        EXPECT_EQ(app->status_text, c.want) << c.text;
        // Its time over, the session's own text names the sender the same way.
        app->status_deadline = 0;
        update_title_and_status(*app);
        EXPECT_EQ(app->status_text, c.want) << c.text;
    }
}

// A message arriving for another conversation leaves the one being read at
// its place, with the message chosen for a reply; one for the conversation
// shown brings its newest message into view.
TEST_F(Tick_Test, AMessageForAnotherConversationLeavesTheOneReadInPlace) {
    Hash alice{}, bob{};
    alice.fill(1);
    bob.fill(2);
    for (const Hash& peer : {alice, bob}) {
        for (int i = 0; i < 30; ++i) {
            Stored_Message m;
            m.id.fill(static_cast<uint8_t>(i + 1));
            m.content = "message " + std::to_string(i);
            m.timestamp = 1700000000.0 + i + (peer == alice ? 100 : 0);
            conversations_add_message(app->conversations, peer, m, "Peer");
        }
    }
    app->tab = Tab::Conversations;
    refresh_conv_list(*app);
    select_conversation_row(*app, alice);
    Cell_Buffer frame = draw_frame(80, 24);
    buffer_destroy(frame);
    app->message_scroll = 3;
    app->selected_message = 3;

    queue(Event_Message_Received, "from " + hash_hex(bob));
    handle_session_events(*app);
    ASSERT_EQ(selected_conversation(*app)->peer_hash, alice);
    EXPECT_EQ(app->message_scroll, 3);
    EXPECT_EQ(app->selected_message, 3);

    queue(Event_Message_Received, "from " + hash_hex(alice));
    handle_session_events(*app);
    EXPECT_GT(app->message_scroll, 3);
    EXPECT_EQ(app->selected_message, -1);
}

// A message another program stored is taken in by time, so it may land
// before what was held; it still names its sender.
TEST_F(Tick_Test, AnOlderMessageTakenInFromAnotherProgramNamesItsSender) {
    Hash alice{};
    alice.fill(1);
    Stored_Message sent;
    sent.id.fill(0x10);
    sent.direction = Message_Direction::Outgoing;
    sent.state = Message_State::Delivered;
    sent.content = "sent later";
    sent.timestamp = 1700002000.0;
    conversations_add_message(app->conversations, alice, sent, "Alice");
    ASSERT_TRUE(conversations_save_peer(app->conversations, app->config, alice));

    Conversations other;
    conversations_init(other);
    ASSERT_TRUE(conversations_load(other, app->config));
    Stored_Message received;
    received.id.fill(0x20);
    received.content = "written earlier";
    received.timestamp = 1700001000.0;
    conversations_add_message(other, alice, received, "Alice");
    ASSERT_TRUE(conversations_save_unsaved(other, app->config));
    conversations_destroy(other);

    app->tab = Tab::Guide;
    app->conv_watch_due_ns = 0;
    take_conversation_changes(*app);
    const Conversation& shown = app->conversations.items.at(0);
    ASSERT_EQ(shown.messages.size(), 2u);
    EXPECT_EQ(shown.messages[0].content, "written earlier");
    EXPECT_EQ(app->status_text, "from Alice");
}

TEST_F(Tick_Test, DirtyFlag) {
    app->dirty = true;
    EXPECT_TRUE(app_take_dirty(*app));
    EXPECT_FALSE(app_take_dirty(*app));

    // An idle tick that changes no text marks nothing until the twentieth.
    app->tab = Tab::Guide;
    update_title_and_status(*app);
    app_take_dirty(*app);
    for (int i = 1; i < 20; ++i) {
        EXPECT_FALSE(app_on_event(*app, key(Event_Kind::None)));
        EXPECT_FALSE(app_take_dirty(*app)) << i;
    }
    app_on_event(*app, key(Event_Kind::None));
    EXPECT_TRUE(app_take_dirty(*app));
    EXPECT_EQ(app->tick_count, 20u);
    // Any real event marks it.
    app_on_event(*app, key(Event_Kind::F1));
    EXPECT_TRUE(app_take_dirty(*app));
}

TEST_F(Tick_Test, NetworkListFollowsTheDirectory) {
    app->tab = Tab::Network;
    app_on_event(*app, key(Event_Kind::None));
    app_take_dirty(*app);
    directory_upsert(app->directory, Hash{1}, Hash{}, Peer_Kind::Node, "n", std::nullopt, 1);
    app_on_event(*app, key(Event_Kind::None));
    EXPECT_EQ(app->dir_version_seen, app->directory.version);
    EXPECT_TRUE(app_take_dirty(*app));
}

} // namespace
