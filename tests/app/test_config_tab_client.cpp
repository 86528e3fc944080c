// The Config tab of the real client in tmux: an open value editor keeps the
// setting it was opened on while the mouse clicks and scrolls, a refused value
// stays in the editor, a Reticulum file that cannot be written is named on
// save; and a configuration file too large to read is said by the client and
// the daemon.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/daemon.h"
#include "store/config_load.h"
#include "support/child_process.h"
#include "support/client_root.h"
#include "support/test_env.h"
#include "support/tmux_session.h"

namespace {

struct Place {
    std::size_t column = 0;
    std::size_t row = 0;
};

class Config_Tab_Client : public Client_Root_Test {
protected:
    void TearDown() override {
        tmux_kill(tmux);
        const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
        if (daemon.ok) kill(daemon.pid, SIGKILL);
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        Client_Root_Test::TearDown();
    }

    ::testing::AssertionResult start(int width, int height) {
        if (!tmux_start(tmux, client_tmux_spec(data, width, height)))
            return ::testing::AssertionFailure() << "tmux did not start";
        return shows("Conversations");
    }
    ::testing::AssertionResult shows(std::string_view text) {
        if (tmux_wait_text(tmux, text, 15000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n"
                                             << tmux_capture_text(tmux);
    }
    bool screen_has(std::string_view text) {
        return tmux_capture_text(tmux).find(text) != std::string::npos;
    }
    // Where the text first stands on the screen, in columns and rows from 0.
    std::optional<Place> place(std::string_view text) {
        std::istringstream lines(tmux_capture_text(tmux));
        std::string line;
        for (std::size_t row = 0; std::getline(lines, line); ++row) {
            const std::size_t at = line.find(text);
            if (at == std::string::npos) continue;
            return Place{at == 0 ? 0 : screen_line_columns(line.substr(0, at))[0], row};
        }
        return std::nullopt;
    }
    // A mouse report at the text's first cell: a left press and release, or
    // a wheel step.
    ::testing::AssertionResult mouse(std::string_view text, int button) {
        const std::optional<Place> at = place(text);
        if (!at)
            return ::testing::AssertionFailure() << "no \"" << text << "\" to point at:\n"
                                                 << tmux_capture_text(tmux);
        const std::string cell = std::to_string(at->column + 1) + ";" + std::to_string(at->row + 1);
        std::string report = "\033[<" + std::to_string(button) + ";" + cell + "M";
        if (button == 0) report += "\033[<0;" + cell + "m";
        tmux_send_bytes(tmux, report);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult click(std::string_view text) { return mouse(text, 0); }
    ::testing::AssertionResult wheel_up(std::string_view text) { return mouse(text, 64); }

    // A namespace of the test's own, where `dir` is mounted read-only over
    // itself; false (with the reason) when this test may not do that.
    bool mount_read_only(const std::string& dir, std::string& why) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("no mount namespace: ") + std::strerror(errno);
            return false;
        }
        if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why = std::string("cannot mount read-only: ") + std::strerror(errno);
            return false;
        }
        mounted = dir;
        return true;
    }

    Tmux_Session tmux;
    std::string mounted;
};

// The value typed goes to the setting whose editor is open: a click on another
// row or the wheel over the list leaves the selection where the editor was
// opened, and the box names that setting. The tabs still take clicks.
TEST_F(Config_Tab_Client, AnOpenEditKeepsItsSettingUnderTheMouse) {
    ASSERT_TRUE(start(80, 24));
    tmux_send_keys(tmux, {"6"});
    ASSERT_TRUE(shows("Name: Anonymous"));
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("edit Name"));
    tmux_send_keys(tmux, {"C-u"});
    tmux_send_text(tmux, "Zed");
    ASSERT_TRUE(click("Download dir:"));
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("Name: Zed"));
    EXPECT_TRUE(screen_has("Download dir: (default ")) << tmux_capture_text(tmux);

    ASSERT_TRUE(click("Announce interval:"));
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("edit Announce interval"));
    tmux_send_keys(tmux, {"C-u"});
    tmux_send_text(tmux, "600");
    ASSERT_TRUE(wheel_up("Announce interval:"));
    ASSERT_TRUE(wheel_up("Announce interval:"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("Announce interval: 600s"));
    EXPECT_FALSE(screen_has("Name: 600")) << tmux_capture_text(tmux);

    // Another tab and back: the editor waits with its text.
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("edit Announce interval"));
    tmux_send_text(tmux, "9");
    ASSERT_TRUE(click("Guide"));
    ASSERT_TRUE(shows("Up/Dn scroll"));
    ASSERT_TRUE(click("Config"));
    ASSERT_TRUE(shows("edit Announce interval"));
    EXPECT_TRUE(shows("6009"));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(tmux_wait_exit(tmux).has_value());
}

// A refused value stays in the open editor, the reason in the status line,
// to be mended and applied.
TEST_F(Config_Tab_Client, ARefusedValueStaysInTheOpenEditor) {
    ASSERT_TRUE(start(80, 24));
    tmux_send_keys(tmux, {"6"});
    ASSERT_TRUE(shows("Announce interval: 360s"));
    ASSERT_TRUE(click("Announce interval:"));
    tmux_send_keys(tmux, {"Enter", "C-u"});
    tmux_send_text(tmux, "29");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("interval min 30"));
    EXPECT_TRUE(screen_has("Enter apply   Esc cancel")) << tmux_capture_text(tmux);
    tmux_send_text(tmux, "0");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("Announce interval: 290s"));
    EXPECT_TRUE(wait_until([&] { return !screen_has("Enter apply   Esc cancel"); }, 10));
}

// Save writes the configuration file, and says that the Reticulum file on a
// read-only file system was not written, and why.
TEST_F(Config_Tab_Client, SaveNamesAReticulumFileThatCannotBeWritten) {
    const std::string folder = root + "/ro";
    std::filesystem::create_directories(folder);
    rns_config = folder + "/rns.conf";
    write_bus_config(rns_config, root + "/bus");
    const std::string before = file_text(rns_config);
    std::string why;
    if (!mount_read_only(folder, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(start(160, 30));
    tmux_send_keys(tmux, {"6"});
    ASSERT_TRUE(shows("Obfuscate hops: no"));
    ASSERT_TRUE(click("Obfuscate hops:"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("Obfuscate hops: yes"));
    ASSERT_TRUE(click("Save config"));
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("config saved; Reticulum file not written: " + rns_config + ": " +
                      std::strerror(EROFS)));
    EXPECT_NE(file_text(data + "/config").find("obfuscate_hops = yes\n"), std::string::npos);
    EXPECT_EQ(file_text(rns_config), before);
}

// A configuration file over the reader's limit is not read: the client's
// status line and the daemon's log say so, and that the defaults are used.
TEST_F(Config_Tab_Client, AConfigurationFileTooLargeIsSaid) {
    std::filesystem::create_directories(data);
    const std::string config = data + "/config";
    std::ofstream(config) << "[client]\ndisplay_name = Big\n";
    std::filesystem::resize_file(config, CONFIG_FILE_MAX_BYTES + 1);
    const std::string said = config + ": larger than 1 MiB, not read; using the default settings";

    ASSERT_TRUE(start(200, 30));
    EXPECT_TRUE(shows(said));
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(tmux_wait_exit(tmux).has_value());

    // The detached daemon becomes our child again, so it can be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::map<std::string, std::string> daemon_env = env();
    daemon_env["QEL_TEST_CLOCK"] = clock;
    Child started = child_start(QEL_TUI_BIN, {"--daemon", "--data-dir", data}, daemon_env);
    ASSERT_EQ(child_finish(started, 20).status, 0);
    const auto log = [&] { return file_text(data + "/daemon.log"); };
    EXPECT_TRUE(wait_until([&] { return log().find("error " + said + "\n") != std::string::npos; }))
        << log();
    const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
    ASSERT_TRUE(daemon.ok);
    kill(daemon.pid, SIGTERM);
    const int status = child_reap_adopted(daemon.pid, 20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nothing wrote over the file the user may still want.
    EXPECT_EQ(std::filesystem::file_size(config), CONFIG_FILE_MAX_BYTES + 1);
}

} // namespace
