// The event loop with standard input replaced by a pipe: which passes draw,
// what the event callback sees, and what ends the loop.
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/loop.h"
#include "ui/term_signals.h"
#include "ui_test_env.h"

namespace {

// Descriptor 0 is a pipe for the scope; the test writes the keys.
struct Stdin_Pipe {
    int saved = -1;
    int writer = -1;
    Stdin_Pipe() {
        int fds[2];
        if (pipe(fds) != 0) return;
        saved = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        writer = fds[1];
        input_reset();
    }
    ~Stdin_Pipe() {
        if (writer >= 0) close(writer);
        dup2(saved, STDIN_FILENO);
        close(saved);
        input_reset();
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void end() {
        close(writer);
        writer = -1;
    }
};

struct Recorder {
    std::vector<Input_Event> events;
    int draws = 0;
    int redraw_asks = 0;
    // Called with each event; returns the callback's answer.
    std::function<bool(Recorder&, Input_Event&)> on_event;
    std::function<bool(Recorder&)> wants_redraw;
    Terminal* term = nullptr;
};

void record_draw(Cell_Buffer& back, void* user) {
    auto& r = *static_cast<Recorder*>(user);
    r.draws++;
    buffer_set(back, 0, 0, static_cast<uint32_t>('0' + r.draws % 10), {1, 1, 1}, {0, 0, 0}, 0);
}

bool record_event(Input_Event& event, void* user) {
    auto& r = *static_cast<Recorder*>(user);
    r.events.push_back(event);
    return r.on_event ? r.on_event(r, event) : false;
}

bool record_redraw(void* user) {
    auto& r = *static_cast<Recorder*>(user);
    r.redraw_asks++;
    return r.wants_redraw ? r.wants_redraw(r) : false;
}

struct Loop : ::testing::Test {
    Output_Capture capture;
    Test_Terminal terminal{6, 2, {Color_Level::Ansi16, false, true, true, true}};
    Stdin_Pipe in;
    Recorder rec;
    void run() {
        rec.term = &terminal.term;
        loop_run(terminal.term, record_draw, record_event, &rec, record_redraw);
    }
};

std::vector<Event_Kind> kinds(const std::vector<Input_Event>& events) {
    std::vector<Event_Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

TEST_F(Loop, CtrlQEndsTheLoopWithoutReachingTheApplication) {
    in.send("ab\x11z");
    run();
    EXPECT_EQ(kinds(rec.events), (std::vector<Event_Kind>{Event_Kind::Rune, Event_Kind::Rune}));
    EXPECT_EQ(rec.draws, 1);
    EXPECT_TRUE(terminal.term.quit);
    EXPECT_EQ(term_current(), &terminal.term);
}

TEST_F(Loop, CtrlCEndsTheLoopToo) {
    in.send("\x03");
    run();
    EXPECT_TRUE(rec.events.empty());
}

// The application may hold back a quit key: the loop goes on, and the key
// reaches nothing else.
TEST_F(Loop, QuitCallbackCanKeepTheLoopRunning) {
    in.send("\x11" "a\x03");
    rec.term = &terminal.term;
    static int asks = 0;
    asks = 0;
    const Quit_Proc second_time = [](void*) { return ++asks == 2; };
    loop_run(terminal.term, record_draw, record_event, &rec, record_redraw, second_time);
    EXPECT_EQ(asks, 2);
    std::vector<Event_Kind> keys;
    for (const Input_Event& e : rec.events)
        if (e.kind != Event_Kind::None) keys.push_back(e.kind);
    EXPECT_EQ(keys, std::vector<Event_Kind>{Event_Kind::Rune});
    EXPECT_TRUE(terminal.term.quit);
}

TEST_F(Loop, EventsAlreadyReadAreTakenBeforeTheNextFrame) {
    // Text that comes faster than frames: one frame for the whole read, not
    // one per key, even though every event asks for a redraw.
    const std::string text(3000, 'x');
    in.send(text + "\x11");
    rec.wants_redraw = [](Recorder&) { return true; };
    run();
    EXPECT_EQ(rec.events.size(), text.size());
    EXPECT_LE(rec.draws, 2);
    EXPECT_TRUE(terminal.term.quit);
}

TEST_F(Loop, EventCallbackCanStopTheLoop) {
    in.send("abc");
    rec.on_event = [](Recorder& r, Input_Event&) { return r.events.size() == 2; };
    run();
    EXPECT_EQ(rec.events.size(), 2u);
}

TEST_F(Loop, EndOfInputEndsTheLoopInsteadOfSpinning) {
    in.send("a");
    in.end();
    run();
    EXPECT_EQ(kinds(rec.events), (std::vector<Event_Kind>{Event_Kind::Rune, Event_Kind::None}));
}

TEST_F(Loop, StopSignalEndsTheLoopBeforeTheNextPass) {
    term_stop_signals_install();
    in.send("ab");
    rec.on_event = [](Recorder&, Input_Event&) {
        raise(SIGTERM);
        return false;
    };
    run();
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_TRUE(term_stop_signalled());
    term_stop_signals_restore();
    EXPECT_FALSE(term_stop_signalled());
}

TEST_F(Loop, RedrawsOnlyWhenForcedOrAsked) {
    // Pass 1 draws (first pass) without asking; pass 2 asks and is told no;
    // pass 3 asks and redraws; pass 4 is a clear request; pass 5 a resize.
    // Each key is written once the one before it is handled, so that every
    // pass reads one.
    in.send("1");
    rec.wants_redraw = [](Recorder& r) { return r.redraw_asks == 2; };
    rec.on_event = [this](Recorder& r, Input_Event& e) {
        if (e.rune == '3') term_request_clear(*r.term);
        if (e.rune == '4') setenv("COLUMNS", "7", 1);
        if (e.rune >= '1' && e.rune < '5') in.send(std::string(1, static_cast<char>(e.rune + 1)));
        return e.rune == '5';
    };
    run();
    EXPECT_EQ(rec.draws, 4);
    EXPECT_EQ(rec.redraw_asks, 2);
    std::string out = capture.take();
    // Full frames start at home; the asked-for redraw changed one cell only.
    std::size_t homes = 0;
    for (std::size_t at = out.find("\033[H"); at != std::string::npos; at = out.find("\033[H", at + 1))
        homes++;
    EXPECT_EQ(homes, 3u) << out;
    EXPECT_NE(out.find("\033[1;1H"), std::string::npos) << out;
    EXPECT_EQ(terminal.term.back.width, 7);
}

} // namespace
