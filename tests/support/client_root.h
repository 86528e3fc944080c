// A temporary root for a client under test: its data folder, a home, a fresh
// bus named by a Reticulum configuration, and the file its test clock reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdlib.h>
#include <string>
#include <string_view>

#include "support/test_env.h"
#include "support/tmux_session.h"

class Client_Root_Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-client-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        data = root + "/data";
        clock = root + "/clock";
        rns_config = root + "/rns.conf";
        std::filesystem::create_directories(root + "/home");
        write_bus_config(rns_config, root + "/bus");
        clock_start_ns = steady_now_ns();
        set_clock(0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }

    // Moves the client's clock: seconds past its real time.
    void set_clock(int64_t seconds) { write_test_clock(clock, seconds); }
    // Stops the client's clock at seconds past the test's start, for a test
    // that checks what stays a while: it moves then only when the test says.
    // Stopped before the client starts, or its time would step back.
    void stop_clock(int64_t seconds) {
        write_stopped_test_clock(clock, clock_start_ns + seconds * 1'000'000'000);
    }
    // The status line: the screen's last row.
    static std::string status_row(Tmux_Session& session) {
        std::string screen = tmux_capture_text(session);
        while (!screen.empty() && screen.back() == '\n') screen.pop_back();
        const std::size_t at = screen.rfind('\n');
        return at == std::string::npos ? screen : screen.substr(at + 1);
    }
    static ::testing::AssertionResult status_says(Tmux_Session& session, std::string_view text,
                                                  int seconds = 20) {
        if (wait_until([&] { return status_row(session).find(text) != std::string::npos; }, seconds))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the status line:\n"
                                             << tmux_capture_text(session);
    }
    std::map<std::string, std::string> env() const {
        return {{"HOME", root + "/home"}, {"QEL_RNS_CONFIG", rns_config}};
    }

    // The client on a data directory of this root, in tmux: a UTF-8 locale,
    // none of the caller's colour or UI settings, this root's clock, home and bus.
    Tmux_Spec client_tmux_spec(const std::string& data_dir, int width, int height) const {
        Tmux_Spec spec;
        spec.program = QEL_TUI_BIN;
        spec.args = {"--data-dir", data_dir};
        spec.env = {{"LANG", "C.UTF-8"},         {"LC_ALL", std::nullopt},
                    {"LC_CTYPE", std::nullopt},  {"NO_COLOR", std::nullopt},
                    {"QEL_UI", std::nullopt},    {"COLORTERM", std::nullopt},
                    {"QEL_KEEP_STDERR", std::nullopt}, {"QEL_TEST_CLOCK", clock}};
        for (const auto& [k, v] : env()) spec.env[k] = v;
        spec.width = width;
        spec.height = height;
        return spec;
    }

    std::string root;
    std::string data;
    std::string clock;
    std::string rns_config;
    int64_t clock_start_ns = 0;
};
