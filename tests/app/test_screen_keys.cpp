// The keys the screens advertise, tried in a real terminal (tmux): "8" for
// the Server tab, the Compose method keys, the URL entry opened from the
// Network tab, Home and End on a long page, the Network tab at the low
// heights where its lines used to run over the box's border, and Alt keys in
// an open line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/client_root.h"
#include "support/test_env.h"
#include "support/tmux_session.h"

namespace {

class Screen_Keys : public Client_Root_Test {
protected:
    void TearDown() override {
        tmux_kill(tmux);
        Client_Root_Test::TearDown();
    }
    ::testing::AssertionResult start() {
        const Tmux_Spec spec = client_tmux_spec(data, 80, 24);
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return shows("NomadNet");
    }
    ::testing::AssertionResult shows(std::string_view text) {
        if (tmux_wait_text(tmux, text)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n"
                                             << tmux_capture_text(tmux);
    }
    bool screen_has(std::string_view text) {
        return tmux_capture_text(tmux).find(text) != std::string::npos;
    }
    void keys(const std::vector<std::string>& list) {
        for (const std::string& k : list) tmux_send_keys(tmux, {k});
    }
    // Escape alone, or the terminal reads it with the next key as Alt+key.
    void escape() {
        keys({"Escape"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string row(int y) {
        std::istringstream lines(tmux_capture_text(tmux));
        std::string line;
        for (int i = 0; i <= y && std::getline(lines, line); ++i) {
        }
        return line;
    }
    void resize(int w, int h) {
        Child child = child_start("/usr/bin/tmux", {"-S", tmux.dir + "/sock", "resize-window", "-t",
                                                    "t", "-x", std::to_string(w), "-y",
                                                    std::to_string(h)},
                                  {});
        child_finish(child, 10);
    }

    Tmux_Session tmux;
};

TEST_F(Screen_Keys, AdvertisedKeysWork) {
    std::filesystem::create_directories(data + "/pages");
    {
        std::ofstream page(data + "/pages/long.mu");
        for (int i = 0; i < 100; ++i) page << "line " << i << "\n";
    }
    ASSERT_TRUE(start());

    // "8", as the Guide says, is the Server tab; the client's server is
    // disabled, so its title offers no keys that would be refused.
    keys({"8"});
    ASSERT_TRUE(shows("Page server is disabled."));
    EXPECT_EQ(tmux_capture_text(tmux).find("r rescan"), std::string::npos);

    // Compose's method line: "m" steps on, Left steps back.
    keys({"5", "Tab"});
    ASSERT_TRUE(shows("method: Direct  (m / Left / Right)"));
    keys({"m"});
    ASSERT_TRUE(shows("method: Opportunistic  (m / Left / Right)"));
    keys({"Left"});
    ASSERT_TRUE(shows("method: Direct  (m / Left / Right)"));
    keys({"Left"});
    ASSERT_TRUE(shows("method: Propagate  (m / Left / Right)"));
    keys({"BTab"});
    ASSERT_TRUE(shows("Qel TUI  Up/Dn cards"));

    // "g" on the Network tab opens the URL entry there, on the screen.
    keys({"2", "g"});
    ASSERT_TRUE(shows("page URL"));
    ASSERT_TRUE(shows("/page/index.mu"));
    EXPECT_TRUE(screen_has("\u2500page URL\u2500")) << tmux_capture_text(tmux);
    escape();
    ASSERT_TRUE(wait_until([&] { return !screen_has("\u2500page URL\u2500"); }, 10));

    // A page longer than the screen: End shows its last line, Page Down
    // stops there, Home goes back to the start.
    keys({"C-f"});
    ASSERT_TRUE(shows("conversations peers pages files"));
    tmux_send_text(tmux, "long.mu");
    ASSERT_TRUE(shows("[page] long.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("/page/long.mu  [view]"));
    ASSERT_TRUE(shows("line 0 "));
    keys({"End"});
    ASSERT_TRUE(shows("line 99"));
    EXPECT_TRUE(shows("line 82"));
    EXPECT_FALSE(screen_has("line 81 "));
    for (int i = 0; i < 8; ++i) keys({"NPage"});
    keys({"Down", "Down"});
    EXPECT_TRUE(shows("line 82"));
    EXPECT_TRUE(screen_has("line 99"));
    keys({"Home"});
    ASSERT_TRUE(shows("line 0 "));

    // Low windows: the Network tab's lines and the dashboard stay inside the
    // box, whose bottom border is whole.
    keys({"2"});
    ASSERT_TRUE(shows("View: NomadNet"));
    for (const char* view : {"n", "p"}) {
        keys({view});
        for (int h : {10, 12, 13, 15}) {
            SCOPED_TRACE(std::string(view) + " at height " + std::to_string(h));
            resize(80, h);
            ASSERT_TRUE(wait_until([&] { return row(h - 1).find("Qel TUI") != std::string::npos; }, 10));
            const std::string border = row(h - 2);
            EXPECT_EQ(border.rfind("\u2514\u2500", 0), 0u) << tmux_capture_text(tmux);
            EXPECT_EQ(border.find_first_of("abcdefghijklmnopqrstuvwxyz0123456789:"),
                      std::string::npos)
                << tmux_capture_text(tmux);
        }
        resize(80, 24);
    }
    keys({"C-q"});
    EXPECT_TRUE(tmux_wait_exit(tmux).has_value());
}

TEST_F(Screen_Keys, AltKeysInALineKeepItOpenWithItsText) {
    ASSERT_TRUE(start());
    keys({"2", "g", "C-u"});
    ASSERT_TRUE(shows("\u2500page URL\u2500"));
    tmux_send_text(tmux, "abc def");
    ASSERT_TRUE(shows("abc def"));
    keys({"M-b", "M-f", "M-x", "M-BSpace", "M-Enter"});
    // Alt+Up as rxvt sends it.
    tmux_send_bytes(tmux, "\033\033[A");
    tmux_send_text(tmux, "g");
    EXPECT_TRUE(shows("abc defg"));
    EXPECT_TRUE(screen_has("\u2500page URL\u2500")) << tmux_capture_text(tmux);
    // Escape alone still closes it.
    escape();
    EXPECT_TRUE(wait_until([&] { return !screen_has("\u2500page URL\u2500"); }, 10));
    keys({"C-q"});
    EXPECT_TRUE(tmux_wait_exit(tmux).has_value());
}

} // namespace
