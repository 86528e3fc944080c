// The toolkit in a real terminal emulator: the demo program opens the
// screen, echoes decoded events, and leaves the terminal as it found it
// however it ends.
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "support/tmux_session.h"

namespace {

// QEL_TEST_BIN_DIR comes from the build and points at the built ui_demo program.
const std::string DEMO = std::string(QEL_TEST_BIN_DIR) + "/ui_demo";

// A UTF-8 locale and the TERM tmux gives unless a test says otherwise.
Tmux_Spec demo_spec(std::vector<std::string> args = {},
                    std::map<std::string, std::optional<std::string>> env = {}) {
    Tmux_Spec spec;
    spec.program = DEMO;
    spec.args = std::move(args);
    // LANG is forced to a UTF-8 locale. LC_ALL, LC_CTYPE and the colour and UI variables are given
    // as nullopt so the host's settings cannot override LANG or the colour choice.
    spec.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt},
                {"NO_COLOR", std::nullopt}, {"QEL_UI", std::nullopt}, {"COLORTERM", std::nullopt}};
    // A test's entries replace the defaults by key. For example, {"LANG", "C"} swaps the locale,
    // and {"TERM", "linux"} adds TERM.
    for (auto& [k, v] : env) spec.env[k] = v;
    // every_row_full_width relies on this size: 24 rows, each ending in column 80.
    spec.width = 80;
    spec.height = 24;
    return spec;
}

::testing::AssertionResult start_demo(Tmux_Session& session, const Tmux_Spec& spec) {
    if (!tmux_start(session, spec)) return ::testing::AssertionFailure() << "tmux did not start";
    // "Events" is a box title drawn only after the screen is set up, so seeing it means the demo
    // has drawn at least one frame.
    if (!tmux_wait_text(session, "Events"))
        return ::testing::AssertionFailure() << "no demo screen:\n" << tmux_capture_text(session);
    return ::testing::AssertionSuccess();
}

// After the program ended: modes back to normal and the line settings as
// they were before it started.
void expect_restored(Tmux_Session& session, int want_status) {
    std::optional<int> status = tmux_wait_exit(session);
    ASSERT_TRUE(status.has_value()) << tmux_capture_text(session);
    EXPECT_EQ(*status, want_status);
    // While running, the modes read "1 1 0". The first field drops to 0 under TERM=linux and the
    // second under --no-mouse, so "0 0 1" is the state every test expects once the program has
    // ended.
    EXPECT_EQ(tmux_modes(session), "0 0 1");
    // Requires a non-empty stty capture, so two empty strings cannot pass the equality below.
    EXPECT_FALSE(tmux_stty_before(session).empty());
    EXPECT_EQ(tmux_stty_after(session), tmux_stty_before(session));
}

TEST(DemoScreen, OpensFullScreenAndCtrlQRestoresTheTerminal) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec()));
    EXPECT_TRUE(tmux_wait_modes(session, "1 1 0")) << tmux_modes(session);
    std::string screen = tmux_capture_text(session);
    EXPECT_TRUE(screen.starts_with("┌─ui demo──")) << screen;
    // The selected row in the highlight colours (TERM screen: 256 colours).
    EXPECT_NE(tmux_capture_escapes(session).find("48;5;17m> alpha"), std::string::npos)
        << tmux_capture_escapes(session);
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
}

// Ctrl+C must end the demo with status 0, just like Ctrl+Q, and not as a death by SIGINT.
TEST(DemoScreen, CtrlCEndsTooWithoutReachingTheProgram) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec()));
    tmux_send_keys(session, {"a", "C-c"});
    expect_restored(session, 0);
}

// Sends the signal once the demo's screen is fully set up.
::testing::AssertionResult signal_demo(Tmux_Session& session, int sig) {
    // Waiting for the running modes first means the signal arrives after every mode has been
    // switched on, so the restoring path has something to undo.
    if (!tmux_wait_modes(session, "1 1 0"))
        return ::testing::AssertionFailure() << "modes " << tmux_modes(session);
    pid_t pid = tmux_program_pid(session);
    if (pid <= 0 || kill(pid, sig) != 0) return ::testing::AssertionFailure() << "no demo process";
    return ::testing::AssertionSuccess();
}

TEST(DemoScreen, StopSignalsCloseInOrder) {
    // Each signal gets a fresh session and demo, and each must end with status 0 and a restored
    // terminal.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        Tmux_Session session;
        ASSERT_TRUE(start_demo(session, demo_spec()));
        ASSERT_TRUE(signal_demo(session, sig));
        expect_restored(session, 0);
    }
}

TEST(DemoScreen, CrashRestoresTheTerminalBeforeTheReport) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec()));
    ASSERT_TRUE(signal_demo(session, SIGSEGV));
    // A crash exits with 128 plus the signal number. The report must start each line at column 0,
    // which holds only if the line settings were restored before it was written.
    expect_restored(session, 128 + SIGSEGV);
    // The report reached the normal screen, lines starting at the margin.
    EXPECT_TRUE(tmux_wait_text(session, "\n=== qel-tui fatal signal ===\nsignal: 11\n"))
        << tmux_capture_text(session);
}

TEST(DemoScreen, AsciiLocaleDrawsPlusCorners) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec({}, {{"LANG", "C"}})));
    std::string screen = tmux_capture_text(session);
    // Under LANG=C the borders fall back to ASCII characters. "|+-List-" is the frame's left
    // border directly followed by the list box's corner.
    EXPECT_EQ(screen.substr(0, 12), "+-ui demo---") << screen;
    EXPECT_NE(screen.find("|+-List-"), std::string::npos) << screen;
    EXPECT_NE(screen.find("|_ "), std::string::npos) << screen; // the input's cursor
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
}

TEST(DemoScreen, LinuxConsoleStaysOnTheMainScreen) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec({}, {{"TERM", "linux"}})));
    EXPECT_TRUE(tmux_wait_modes(session, "0 1 0")) << tmux_modes(session);
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
}

TEST(DemoScreen, MouseSettingOffSendsNoMouseModes) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec({"--no-mouse"})));
    EXPECT_TRUE(tmux_wait_modes(session, "1 0 0")) << tmux_modes(session);
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
}

TEST(DemoScreen, KeysAndMouseReportsArriveDecoded) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec()));
    ASSERT_TRUE(tmux_wait_modes(session, "1 1 0"));
    // These are SGR mouse reports: a final M is a press and a final m is a release. The 1-based
    // column;row pair 10;5 decodes to x=9 y=4. This click lands on the list's third row.
    tmux_send_bytes(session, "\033[<0;10;5M");
    EXPECT_TRUE(tmux_wait_text(session, "#1 Mouse x=9 y=4 button=0 pressed=1 wheel=0"))
        << tmux_capture_text(session);
    tmux_send_bytes(session, "\033[<0;10;5m");
    EXPECT_TRUE(tmux_wait_text(session, "#2 Mouse x=9 y=4 button=0 pressed=0 wheel=0"));
    // Code 65 is a wheel step, logged with wheel=1 and moving the list down one row. Code 64 below
    // moves it back up.
    tmux_send_bytes(session, "\033[<65;3;3M");
    EXPECT_TRUE(tmux_wait_text(session, "#3 Mouse x=2 y=2 button=1 pressed=1 wheel=1"));
    tmux_send_bytes(session, "\033[<64;3;3M");
    EXPECT_TRUE(tmux_wait_text(session, "#4 Mouse x=2 y=2 button=0 pressed=1 wheel=-1"));
    // A ctrl-click is a click; F5 gives no event at all, and Ctrl+Up is Up.
    tmux_send_bytes(session, "\033[<16;4;4M\033[15~");
    EXPECT_TRUE(tmux_wait_text(session, "#5 Mouse x=3 y=3 button=0 pressed=1 wheel=0"));
    // The ctrl-click landed on the list's second row.
    EXPECT_NE(tmux_capture_text(session).find("> beta"), std::string::npos);
    // Ctrl+Up decodes as Up (#6) and moves the selection from beta to alpha. F2 is #7, and Alt+x
    // arrives as Escape with rune 120 and alt set (#8).
    tmux_send_bytes(session, "\033[1;5A");
    tmux_send_keys(session, {"F2", "M-x"});
    EXPECT_TRUE(tmux_wait_text(session, "#8 Escape rune=120 alt=1")) << tmux_capture_text(session);
    std::string screen = tmux_capture_text(session);
    EXPECT_NE(screen.find("#6 Up"), std::string::npos) << screen;
    EXPECT_NE(screen.find("#7 F2"), std::string::npos) << screen;
    // Guards against the trailing "~" of the F5 sequence leaking out as a typed character.
    EXPECT_EQ(screen.find("Rune rune=126"), std::string::npos) << screen;
    EXPECT_NE(screen.find("> alpha"), std::string::npos) << screen;
    tmux_send_text(session, "hi");
    EXPECT_TRUE(tmux_wait_text(session, "│hi▌")) << tmux_capture_text(session);
    // Typed characters beyond ASCII arrive whole.
    tmux_send_text(session, "é Ж 你");
    // Multi-byte characters must reach the input whole, not byte by byte.
    EXPECT_TRUE(tmux_wait_text(session, "│hié Ж 你▌")) << tmux_capture_text(session);
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
}

TEST(DemoScreen, PasteArrivesAsOneEventAndTheModeEndsWithTheProgram) {
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec()));
    ASSERT_TRUE(tmux_wait_modes(session, "1 1 0"));
    // Its line breaks are no Enter keys; the one-line input leaves them out.
    tmux_paste(session, "one\ntwo\nthree");
    // The 13 bytes are 3 + 1 + 3 + 1 + 5: the three words and two line breaks. No "#2" may follow,
    // because the paste must not split into key events.
    EXPECT_TRUE(tmux_wait_text(session, "#1 Paste bytes=13")) << tmux_capture_text(session);
    EXPECT_TRUE(tmux_wait_text(session, "│onetwothree▌")) << tmux_capture_text(session);
    EXPECT_EQ(tmux_capture_text(session).find("#2"), std::string::npos);
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
    // The terminal echoes a paste into the shell's sleep: with the mode left
    // on, the marks would show too.
    tmux_paste(session, "after");
    EXPECT_TRUE(tmux_wait_text(session, "after")) << tmux_capture_text(session);
    EXPECT_EQ(tmux_capture_text(session).find("200~"), std::string::npos)
        << tmux_capture_text(session);
}

::testing::AssertionResult every_row_full_width(Tmux_Session& session) {
    const std::string screen = tmux_capture_text(session);
    // Counts the display columns of each captured row. Exactly 24 rows are expected, one per
    // screen line.
    const std::vector<std::size_t> columns = screen_line_columns(screen);
    if (columns.size() != 24) return ::testing::AssertionFailure() << screen;
    // The frame's right border ends every row, in column 80.
    for (std::size_t y = 0; y < columns.size(); y++)
        if (columns[y] != 80)
            return ::testing::AssertionFailure() << "row " << y << " has " << columns[y]
                                                 << " columns:\n" << screen;
    return ::testing::AssertionSuccess();
}

TEST(DemoScreen, DecomposedAccentsLineUpToTheLastColumn) {
    // The same name written with decomposed accents. The combining marks take no columns of their
    // own, so padding that counted bytes or code points would push the right border out of place.
    const std::string decomposed = "Jose\xCC\x81 Mu\xCC\x88ller";
    Tmux_Session session;
    ASSERT_TRUE(start_demo(session, demo_spec({"--item", decomposed, "--item", "Jose Muller"})));
    ASSERT_TRUE(tmux_wait_modes(session, "1 1 0"));
    EXPECT_TRUE(tmux_wait_text(session, "\xE2\x94\x82  " + decomposed + "         \xE2\x94\x82"))
        << tmux_capture_text(session);
    EXPECT_TRUE(every_row_full_width(session));
    // Moving the selection onto the row repaints only what changed there.
    for (int i = 0; i < 8; i++) tmux_send_keys(session, {"Down"});
    EXPECT_TRUE(tmux_wait_text(session, "> " + decomposed)) << tmux_capture_text(session);
    EXPECT_TRUE(every_row_full_width(session));
    tmux_send_keys(session, {"Down"});
    EXPECT_TRUE(tmux_wait_text(session, "> Jose Muller")) << tmux_capture_text(session);
    EXPECT_TRUE(every_row_full_width(session));
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
}

TEST(DemoScreen, RedirectedStderrGoesToTheLogWhileTheScreenUpdates) {
    Tmux_Session session;
    char dir_pattern[] = "/tmp/qel-ui-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir_pattern), nullptr);
    // The "logs" directory does not exist yet. The test removes it afterwards, so starting the
    // redirect must create it.
    std::string log = std::string(dir_pattern) + "/logs/librns.log";
    ASSERT_TRUE(start_demo(session, demo_spec({"--redirect", log})));
    tmux_send_keys(session, {"Down"});
    EXPECT_TRUE(tmux_wait_text(session, "#1 Down"));
    EXPECT_EQ(tmux_capture_text(session).find("written to standard error"), std::string::npos);
    tmux_send_keys(session, {"C-q"});
    expect_restored(session, 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "ui_demo: written to standard error\n");
    // Removed file first, then "logs", then the temporary directory, because rmdir only removes
    // empty directories.
    std::remove(log.c_str());
    rmdir((std::string(dir_pattern) + "/logs").c_str());
    rmdir(dir_pattern);
}

} // namespace
