// The client in a real terminal (tmux) beside a node process on a fresh bus:
// a temporary root with the bus configuration, the client's data folder, the
// node's folder with its pages and files, and the client's test clock.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/client_root.h"
#include "support/tmux_session.h"

class Node_Screen_Test : public Client_Root_Test {
protected:
    void SetUp() override {
        Client_Root_Test::SetUp();
        if (HasFatalFailure()) return;
        node_data = root + "/node";
        std::filesystem::create_directories(node_data + "/pages");
        std::filesystem::create_directories(node_data + "/files");
    }
    void TearDown() override {
        tmux_kill(tmux);
        stop(node);
        Client_Root_Test::TearDown();
    }

    static void stop(Child& child) {
        if (child.pid <= 0) return;
        kill(child.pid, SIGTERM);
        child_finish(child, 10);
        child.pid = -1;
    }
    // The node destination of the identity in a data folder, in hex.
    static std::string node_hex_of(const std::string& dir) {
        Lxmf_Identity identity{};
        if (!identity_load_file(dir + "/identity", identity)) return "";
        return hash_hex(node_destination_hash(identity.hash));
    }
    // The node serves its pages; `extra` adds arguments of the node tool.
    ::testing::AssertionResult start_node(const std::vector<std::string>& extra = {}) {
        return start_node_in(node, node_data, node_hex, extra);
    }
    // A node of its own data folder (made when missing) on the same bus.
    ::testing::AssertionResult start_node_in(Child& child, const std::string& dir, std::string& hex,
                                             const std::vector<std::string>& extra = {}) {
        std::filesystem::create_directories(dir + "/pages");
        std::vector<std::string> args = {dir, rns_config, "serve"};
        args.insert(args.end(), extra.begin(), extra.end());
        child = child_start(std::string(QEL_TEST_BIN_DIR) + "/node_peer", args, {});
        if (!wait_until([&] { return std::filesystem::exists(dir + "/ready"); }, 20))
            return ::testing::AssertionFailure() << "the node did not start";
        hex = node_hex_of(dir);
        if (hex.empty()) return ::testing::AssertionFailure() << "no node identity";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult start_client(Tmux_Session& session, const std::string& dir,
                                            int width = 120, int height = 30) {
        Tmux_Spec spec = client_tmux_spec(dir, width, height);
        spec.env["COLORTERM"] = "truecolor";
        if (!tmux_start(session, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return shows(session, "Network");
    }
    ::testing::AssertionResult start_client(int width = 120, int height = 30) {
        return start_client(tmux, data, width, height);
    }
    static ::testing::AssertionResult shows(Tmux_Session& session, std::string_view text,
                                            int timeout_ms = 20000) {
        if (tmux_wait_text(session, text, timeout_ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" on the screen:\n" << tmux_capture_text(session);
    }
    ::testing::AssertionResult shows(std::string_view text) { return shows(tmux, text); }
    static void keys(Tmux_Session& session, const std::vector<std::string>& list) {
        for (const std::string& k : list) tmux_send_keys(session, {k});
    }
    void keys(const std::vector<std::string>& list) { keys(tmux, list); }
    // The URL entry (from the Network or the Page tab), emptied, then the address.
    static void open_url(Tmux_Session& session, const std::string& text) {
        keys(session, {"g"});
        ASSERT_TRUE(shows(session, "page URL"));
        keys(session, {"C-u"});
        tmux_send_text(session, text);
        keys(session, {"Enter"});
    }
    void open_url(const std::string& text) { open_url(tmux, text); }

    std::string node_data, node_hex;
    Child node;
    Tmux_Session tmux;
};
