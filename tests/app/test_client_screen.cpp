// The interactive client in a real terminal (tmux) on a fresh bus and data
// directory: start, tabs, the status line and its lifetimes on a test clock,
// the "too small" screen, announcing, copying the own address, quitting.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "cli/daemon.h"
#include "lxmf/delivery_method.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/peer_directory.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/client_root.h"
#include "support/tmux_session.h"

namespace {

const std::string TOOLS = QEL_TEST_BIN_DIR;
constexpr const char* NETWORK_HINT = "l/n/p views  / search  Enter set/open  u sync";

// A left click at the 0-based cell, as an SGR mouse report.
std::string click_bytes(int x, int y) {
    return "\033[<0;" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + "M";
}

class Client_Screen : public Client_Root_Test {
protected:
    void TearDown() override {
        tmux_kill(tmux);
        // A daemon a test started must not outlive it.
        const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
        if (daemon.ok) kill(daemon.pid, SIGTERM);
        Client_Root_Test::TearDown();
    }


    ::testing::AssertionResult start(int width = 100, int height = 30) {
        const Tmux_Spec spec = client_tmux_spec(data, width, height);
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult shows(std::string_view text, int timeout_ms = 10000) {
        if (tmux_wait_text(tmux, text, timeout_ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n"
                                             << tmux_capture_text(tmux);
    }
    // Polls until the status line ends with the text.
    ::testing::AssertionResult status_is(std::string_view text) {
        if (wait_until([&] { return status_line().ends_with(text); }, 10))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "status line: " << status_line();
    }
    std::string status_line() {
        const std::string screen = tmux_capture_text(tmux);
        std::istringstream lines(screen);
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        return last;
    }
    // Runs a tmux command on the test's server.
    std::string tmux_command(std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", tmux.dir + "/sock"});
        Child child = child_start("/usr/bin/tmux", args, {});
        return child_finish(child, 10).out;
    }
    // The client closed in order: status 0, the terminal given back.
    void expect_orderly_exit() {
        const std::optional<int> status = tmux_wait_exit(tmux);
        ASSERT_TRUE(status.has_value()) << tmux_capture_text(tmux);
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(tmux_stty_after(tmux), tmux_stty_before(tmux));
        EXPECT_TRUE(tmux_wait_modes(tmux, "0 0 1"));
        // The peer directory was saved at close.
        EXPECT_TRUE(std::filesystem::exists(data + "/peers.msgpack"));
    }
    // What an earlier run left: a conversation of one message with each
    // peer (the first newest), named nodes (or peers of `kind`) two hops
    // away, and the configuration as `edit` leaves it.
    void seed(const std::vector<std::pair<Hash, std::string>>& talks,
              const std::vector<std::pair<Hash, std::string>>& nodes,
              const std::function<void(Config&)>& edit = nullptr,
              Peer_Kind kind = Peer_Kind::Node) {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        ASSERT_TRUE(config_ensure_data_dir(config));
        if (edit) {
            edit(config);
            ASSERT_TRUE(config_save(config));
        }
        Conversations conversations;
        conversations_init(conversations);
        for (std::size_t i = 0; i < talks.size(); ++i) {
            Stored_Message message;
            message.content = "hi";
            message.timestamp = 1700000000 - static_cast<double>(i);
            ASSERT_TRUE(conversations_add_and_save(conversations, config, talks[i].first, message,
                                                   talks[i].second));
        }
        conversations_destroy(conversations);
        Directory directory;
        directory_init(directory);
        directory_bind_spill(directory, config);
        for (const auto& [hash, name] : nodes)
            directory_upsert(directory, hash, hash, kind, name, std::nullopt, 2);
        ASSERT_TRUE(directory_save_all(directory));
        directory_destroy(directory);
        config_destroy_strings(config);
    }
    static Hash filled(uint8_t b) {
        Hash h{};
        h.fill(b);
        return h;
    }
    // Bob's messages, oldest first, as an earlier run saved them.
    void seed_talk(const std::vector<std::string>& texts) {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        ASSERT_TRUE(config_ensure_data_dir(config));
        Conversations conversations;
        conversations_init(conversations);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Stored_Message message;
            message.content = texts[i];
            message.timestamp = 1700000000 + static_cast<double>(i);
            ASSERT_TRUE(
                conversations_add_and_save(conversations, config, filled(0x42), message, "Bob"));
        }
        conversations_destroy(conversations);
        config_destroy_strings(config);
    }
    // The screen's pane from column x + 1, `w` - 2 wide, its rows trimmed and
    // joined by one blank; `hash` gets the rows of digits after "Hash:" put
    // together.
    std::string pane_text(std::size_t x, std::size_t w, std::string* hash) {
        std::istringstream lines(tmux_capture_text(tmux));
        std::string line, text;
        bool after_label = false;
        while (std::getline(lines, line)) {
            std::vector<std::string> cells;
            for (std::size_t i = 0; i < line.size();) {
                std::size_t n = 1;
                while (i + n < line.size() &&
                       (static_cast<unsigned char>(line[i + n]) & 0xc0) == 0x80)
                    ++n;
                cells.push_back(line.substr(i, n));
                i += n;
            }
            std::string row;
            for (std::size_t c = x + 1; c < x + w - 1 && c < cells.size(); ++c) row += cells[c];
            row.erase(row.find_last_not_of(' ') + 1);
            const bool hex =
                !row.empty() && row.find_first_not_of("0123456789abcdef") == std::string::npos;
            after_label = (after_label && hex) || row == "Hash:";
            if (after_label && hex && hash) *hash += row;
            for (char c : row)
                if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
            if (!row.empty()) text += ' ';
        }
        return text;
    }
    // The client's own delivery hash, from the identity it made at start.
    std::string delivery_hex() {
        Lxmf_Identity identity{};
        if (!identity_load_file(data + "/identity", identity)) return "";
        return hash_hex(delivery_destination_hash(identity.hash));
    }

    Tmux_Session tmux;
};

TEST_F(Client_Screen, StartsOnTheNetworkTabAndSwitchesTabs) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(shows(" Conversations  Network  Page  Interfaces  Compose  Config  Guide  Server"));
    ASSERT_TRUE(shows("NomadNet"));
    ASSERT_TRUE(shows(std::string("Qel TUI  ") + NETWORK_HINT));
    EXPECT_TRUE(tmux_wait_modes(tmux, "1 1 0"));
    // The library's output is kept off the screen.
    EXPECT_TRUE(std::filesystem::exists(data + "/librns.log"));

    const struct {
        std::string keys;
        const char* want;
    } steps[] = {
        {"1", "Qel TUI  r rename  Enter reply"},
        {"3", "Qel TUI  g URL  c cache  N new  Esc Network"},
        {"4", "Qel TUI  Up/Dn cards  [/] paths"},
        {"5", "Qel TUI  Tab fields  m method  Enter send"},
        {"BTab", "Qel TUI  Up/Dn cards  [/] paths"},
        {"Tab", "Qel TUI  Tab fields  m method  Enter send"},
        {"C-r", "announced (#2)"},
        {"Tab", "Qel TUI  Tab fields  m method  Enter send"},
        {"BTab", "Qel TUI  Up/Dn cards  [/] paths"},
        {"6", "Qel TUI  Enter edit/toggle  Up/Dn"},
        {"7", "guide"},
        {"Down", "Tabs 1-8  ? help"},
        // The client's page server is disabled: no hints for its keys.
        {"S", "Page server is disabled."},
        {"Tab", "Qel TUI  r rename  Enter reply"},
        {"?", "Qel TUI  Up/Dn scroll"},
        {"2", NETWORK_HINT},
    };
    for (const auto& s : steps) {
        tmux_send_keys(tmux, {s.keys});
        EXPECT_TRUE(shows(s.want)) << "after " << s.keys;
    }
    // Clicks on the labels: Compose at column 43, Guide at 60; the gap
    // between labels does nothing.
    tmux_send_bytes(tmux, click_bytes(44, 0));
    EXPECT_TRUE(shows("Qel TUI  Tab fields  m method  Enter send"));
    tmux_send_bytes(tmux, click_bytes(61, 0));
    EXPECT_TRUE(shows("Qel TUI  Up/Dn scroll"));
    tmux_send_bytes(tmux, click_bytes(58, 0));
    tmux_send_keys(tmux, {"0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(status_line().find("Qel TUI  Up/Dn scroll"), std::string::npos);

    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, ListsShowFromTheirTopWithWholeNames) {
    // Three conversations and two nodes known from an earlier run.
    ASSERT_NO_FATAL_FAILURE(
        seed({{filled(0x40), "Alice"}, {filled(0x41), "Bobby"}, {filled(0x42), "Carol"}},
             {{filled(0x17), "Anonymous Peer"}, {filled(0x18), "Bob Test Node"}}));

    ASSERT_TRUE(start(120, 30));
    // At start the names are whole and the heading stays on top.
    EXPECT_TRUE(shows("-- NomadNet --"));
    EXPECT_TRUE(shows("Anonymous Peer  "));
    EXPECT_TRUE(shows("Bob Test Node  "));
    // The second conversation chosen, then the Page tab and back: every row shows.
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("Carol"));
    tmux_send_keys(tmux, {"Down"});
    ASSERT_TRUE(shows(">   Bobby"));
    tmux_send_keys(tmux, {"3"});
    ASSERT_TRUE(shows("Qel TUI  g URL"));
    tmux_send_keys(tmux, {"1"});
    EXPECT_TRUE(shows("Alice"));
    EXPECT_TRUE(shows("Bobby"));
    EXPECT_TRUE(shows("Carol"));
    // And the Network tab after the Conversations tab.
    tmux_send_keys(tmux, {"2"});
    EXPECT_TRUE(shows("-- NomadNet --"));
    EXPECT_TRUE(shows("Anonymous Peer  "));
    EXPECT_TRUE(shows("Bob Test Node  "));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// The client's clock stands still but when the test moves it, so a slow
// machine cannot run a message's time out between two looks.
TEST_F(Client_Screen, StatusMessagesLastEightSeconds) {
    stop_clock(0);
    ASSERT_TRUE(start());
    // "online announced" stays its time: the session's Online event has no
    // text of its own to put over it.
    ASSERT_TRUE(status_is(" online announced"));
    tmux_send_keys(tmux, {"7"});
    ASSERT_TRUE(shows("Qel TUI  Up/Dn scroll"));
    EXPECT_TRUE(status_line().ends_with(" online announced")) << status_line();
    stop_clock(8);
    tmux_send_keys(tmux, {"2"});
    ASSERT_TRUE(shows("online  hot:0 cold:0 lxmf:0 nodes:0 ann:1"));

    tmux_send_keys(tmux, {"C-r"});
    ASSERT_TRUE(shows("announced (#2)"));
    // Still there a few seconds later, on another tab too.
    stop_clock(15);
    tmux_send_keys(tmux, {"7"});
    ASSERT_TRUE(shows("Qel TUI  Up/Dn scroll"));
    EXPECT_NE(status_line().find("announced (#2)"), std::string::npos);
    stop_clock(16);
    tmux_send_keys(tmux, {"0"});
    EXPECT_TRUE(shows("online  hot:0 cold:0 lxmf:0 nodes:0 ann:2"));

    // The Page tab keeps a message its time too, then shows the
    // connection text.
    tmux_send_keys(tmux, {"C-r"});
    ASSERT_TRUE(shows("announced (#3)"));
    tmux_send_keys(tmux, {"3"});
    ASSERT_TRUE(shows("Qel TUI  g URL"));
    stop_clock(23);
    tmux_send_keys(tmux, {"2"});
    ASSERT_TRUE(shows("-- NomadNet --"));
    tmux_send_keys(tmux, {"3"});
    ASSERT_TRUE(shows("Qel TUI  g URL"));
    EXPECT_TRUE(status_line().ends_with(" announced (#3)")) << status_line();
    stop_clock(24);
    tmux_send_keys(tmux, {"0"});
    EXPECT_TRUE(status_is(" online"));
    EXPECT_NE(status_line().find("Esc Network"), std::string::npos);
    tmux_send_keys(tmux, {"2"});
    EXPECT_TRUE(shows("online  hot:0 cold:0 lxmf:0 nodes:0 ann:3"));

    tmux_send_keys(tmux, {"C-c"});
    expect_orderly_exit();
}

// A screen read right after a resize is the client's own frame at the new
// size, not the old one that tmux keeps, cut or widened, until it is drawn.
TEST_F(Client_Screen, AResizeReturnsWithTheClientsFrameAtTheNewSize) {
    ASSERT_TRUE(start(160, 30));
    ASSERT_TRUE(shows("NomadNet"));
    const std::pair<int, int> sizes[] = {{40, 22}, {80, 32}, {80, 22}, {160, 30}, {40, 32}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        tmux_resize(tmux, width, height);
        const std::string screen = tmux_capture_text(tmux);
        std::vector<std::string> rows;
        std::istringstream lines(screen);
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        const std::vector<std::size_t> columns = screen_line_columns(screen);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(height)) << screen;
        ASSERT_EQ(columns.size(), rows.size()) << screen;
        const auto w = static_cast<std::size_t>(width);
        const auto bottom = static_cast<std::size_t>(height - 2);
        EXPECT_TRUE(rows[1].ends_with("\u2510") && columns[1] == w) << screen;
        EXPECT_TRUE(rows[bottom].ends_with("\u2518") && columns[bottom] == w) << screen;
        EXPECT_TRUE(rows.back().starts_with(" Qel TUI  ")) << screen;
    }
}

TEST_F(Client_Screen, ARefusedReplySaysWhyAtEightyColumns) {
    // A conversation with Bob, and sends set to go through a propagation
    // node that was never chosen.
    ASSERT_NO_FATAL_FAILURE(
        seed({{filled(0x42), "Bob"}}, {}, [](Config& c) { c.send_method = Propagated; }));

    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(status_is(" online announced"));
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("Bob"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("reply"));
    tmux_send_text(tmux, "see you");
    ASSERT_TRUE(shows("see you"));
    tmux_send_keys(tmux, {"Enter"});
    // The key hints give way to the reason; the typed text stays.
    EXPECT_TRUE(status_is(" select a propagation node in Network > Propagation first"));
    EXPECT_TRUE(status_line().starts_with(" Qel TUI")) << status_line();
    EXPECT_TRUE(shows("see you"));
    // The words are not sent: the first Ctrl+Q is held.
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(status_is("unsent message: Ctrl+Q again quits"));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, PeerNamesShowWholeAtEightyColumns) {
    Hash alice{};
    for (std::size_t i = 0; i < alice.size(); ++i) alice[i] = static_cast<uint8_t>(0x10 + i);
    std::vector<std::pair<Hash, std::string>> nodes = {{alice, "Alice Wonderland"}};
    for (uint8_t i = 0; i < 4; ++i) nodes.emplace_back(filled(static_cast<uint8_t>(0x20 + i)), "Anonymous Peer");
    ASSERT_NO_FATAL_FAILURE(seed({}, nodes));

    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("-- NomadNet --"));
    // The names are whole; the hash gives way, cut with an ellipsis.
    const std::string hex = hash_hex(alice);
    EXPECT_TRUE(shows("Alice Wonderland  " + hex.substr(0, 22) + "\u2026 hops=2"));
    const std::string screen = tmux_capture_text(tmux);
    std::size_t rows = 0;
    for (std::size_t at = screen.find("Anonymous Peer  "); at != std::string::npos;
         at = screen.find("Anonymous Peer  ", at + 1))
        ++rows;
    EXPECT_EQ(rows, 4u) << screen;
    // The selected peer's whole hash is in the detail pane.
    tmux_send_keys(tmux, {"/"});
    tmux_send_text(tmux, "alice");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("filter: alice"));
    EXPECT_TRUE(shows("Hash:"));
    EXPECT_TRUE(shows(hex.substr(0, 24)));
    EXPECT_TRUE(shows(hex.substr(24)));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// The Network tab's right pane on the screen: at 80 columns the key hints
// and the counts read whole, wrapped in the pane; at 40 the selected node's
// whole hash is there, the lines below the hints giving way to it.
TEST_F(Client_Screen, NetworkPaneLinesWrapAndKeepTheWholeHash) {
    const Hash node = filled(0x5a);
    ASSERT_NO_FATAL_FAILURE(seed({}, {{node, "Node One"}}));
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("-- NomadNet --"));
    ASSERT_TRUE(shows("Hash:"));
    const std::string wide = pane_text(53, 26, nullptr);
    for (const char* line :
         {"l LXMF n NomadNet p Propagation", "/ search Enter/click open Nomad page",
          "hot:1 cold:0 lxmf:0 nodes:1 ann:"})
        EXPECT_NE(wide.find(line), std::string::npos) << line << "\n" << tmux_capture_text(tmux);

    tmux_command({"resize-window", "-t", "t", "-x", "40", "-y", "24"});
    ASSERT_TRUE(shows("Node One"));
    std::string hash;
    const auto whole_hash = [&] {
        hash.clear();
        pane_text(25, 14, &hash);
        return hash == hash_hex(node);
    };
    EXPECT_TRUE(wait_until(whole_hash, 10)) << hash << "\n" << tmux_capture_text(tmux);
    EXPECT_NE(pane_text(25, 14, nullptr).find("l LXMF n NomadNet p Propagation"), std::string::npos)
        << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// The Network pane's blank rows give way before a line does: at 80x24 the
// LXMF view with one of two peers selected has every line and the whole hash;
// at 40 columns the node line is there too, and the sync line where the rows
// allow it.
TEST_F(Client_Screen, NetworkPaneBlankRowsGiveWayBeforeALine) {
    const Hash alice = filled(0x61);
    const Hash bob = filled(0x62);
    ASSERT_NO_FATAL_FAILURE(seed({}, {{alice, "alice"}, {bob, "bob"}}, nullptr, Peer_Kind::Lxmf));
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("-- NomadNet --"));
    tmux_send_keys(tmux, {"l"});
    ASSERT_TRUE(shows("-- LXMF --"));
    ASSERT_TRUE(shows("Hash:"));
    // The pane at (x, width) has the lines and the selected peer's whole hash.
    const auto whole = [&](std::size_t x, std::size_t w, std::vector<std::string> lines) {
        return wait_until(
            [&] {
                std::string hash;
                const std::string text = pane_text(x, w, &hash);
                if (hash != hash_hex(alice) && hash != hash_hex(bob)) return false;
                for (const std::string& line : lines)
                    if (text.find(line) == std::string::npos) return false;
                return true;
            },
            10);
    };
    EXPECT_TRUE(whole(53, 26,
                      {"Prop node: none (select in Network > Propagation)",
                       "Sync: ", "show<=120 hot<=256 cold peers.msgpack"}))
        << tmux_capture_text(tmux);
    tmux_command({"resize-window", "-t", "t", "-x", "40", "-y", "24"});
    EXPECT_TRUE(whole(25, 14, {"Prop node: none (select in Network > Propagation)"}))
        << tmux_capture_text(tmux);
    tmux_command({"resize-window", "-t", "t", "-x", "40", "-y", "28"});
    EXPECT_TRUE(whole(25, 14, {"Prop node: none (select in Network > Propagation)", "Sync: "}))
        << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// A hash typed as the propagation node that is known as a NomadNet node, or
// is the own address, is refused with the reason whole on an 80x24 screen,
// and nothing is written to the configuration.
TEST_F(Client_Screen, APropagationNodeHeardAsSomethingElseIsRefused) {
    const Hash node = filled(0x5b);
    ASSERT_NO_FATAL_FAILURE(seed({}, {{node, "Node One"}}));
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("-- NomadNet --"));
    ASSERT_TRUE(wait_until([&] { return !delivery_hex().empty(); }, 10));
    const struct {
        std::string hex;
        const char* status;
    } cases[] = {
        {hash_hex(node), "that is a NomadNet node, not a propagation node"},
        {delivery_hex(), "that is your own address"},
    };
    for (const auto& c : cases) {
        tmux_send_keys(tmux, {"p", "Enter"});
        ASSERT_TRUE(shows("propagation node hash"));
        tmux_send_text(tmux, c.hex);
        tmux_send_keys(tmux, {"Enter"});
        EXPECT_TRUE(status_is(c.status));
        EXPECT_EQ(file_text(data + "/config").find(c.hex), std::string::npos);
        // The refused hash stays in the open line until Esc closes it.
        EXPECT_NE(tmux_capture_text(tmux).find("propagation node hash"), std::string::npos);
        // The narrow line shows the hash's end, where the cursor is.
        EXPECT_NE(tmux_capture_text(tmux).find(c.hex.substr(20)), std::string::npos)
            << tmux_capture_text(tmux);
        tmux_send_keys(tmux, {"Escape"});
        ASSERT_TRUE(wait_until([&] {
            return tmux_capture_text(tmux).find("propagation node hash") == std::string::npos;
        })) << tmux_capture_text(tmux);
    }
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, TooSmallScreenTakesNoClicks) {
    ASSERT_TRUE(start(39, 12));
    ASSERT_TRUE(shows("terminal too small"));
    // Where the Config label would be on a wider screen.
    tmux_send_bytes(tmux, click_bytes(53, 0));
    tmux_send_bytes(tmux, click_bytes(2, 0));
    tmux_command({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
    ASSERT_TRUE(shows(NETWORK_HINT));
    EXPECT_EQ(tmux_capture_text(tmux).find("terminal too small"), std::string::npos);
    tmux_command({"resize-window", "-t", "t", "-x", "100", "-y", "9"});
    ASSERT_TRUE(shows("terminal too small"));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, CtrlRAnnouncesToAPeer) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(status_is(" online announced"));
    const std::string own = delivery_hex();
    ASSERT_EQ(own.size(), 32u);

    Lxmf_Identity peer{};
    ASSERT_TRUE(identity_generate(peer));
    ASSERT_TRUE(identity_save_file(peer, root + "/peer.identity"));
    Child watch =
        child_start(TOOLS + "/announce_watch", {rns_config, root + "/peer.identity", "20"}, env());
    // The client's start announce, replayed to the late joiner.
    const std::string line = "announce " + own + "\n";
    ASSERT_TRUE(child_wait_output(watch, line, 10)) << watch.out;
    tmux_send_keys(tmux, {"C-r"});
    EXPECT_TRUE(shows("announced (#2)"));
    auto count = [&] {
        std::size_t n = 0;
        for (std::size_t at = watch.out.find(line); at != std::string::npos;
             at = watch.out.find(line, at + 1))
            ++n;
        return n;
    };
    // Collects the watcher's lines for up to ten seconds.
    for (int i = 0; i < 10 && count() < 2; ++i) child_wait_output(watch, "\x01", 1);
    EXPECT_GE(count(), 2u) << watch.out;
    kill(watch.pid, SIGTERM);
    child_finish(watch, 5);

    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, ClickCopiesTheOwnAddress) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(shows("online"));
    tmux_command({"set", "-g", "set-clipboard", "on"});
    tmux_send_keys(tmux, {"6"});
    ASSERT_TRUE(shows("Your LXMF Address"));
    const std::string own = delivery_hex();
    ASSERT_TRUE(shows(own));
    // The hash is on row 7 of the right column, which starts after the
    // 42 columns of the settings list, one column in.
    tmux_send_bytes(tmux, click_bytes(44, 9));
    ASSERT_TRUE(shows("LXMF address copied"));
    EXPECT_EQ(tmux_command({"show-buffer"}), own);
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, SignalsCloseInOrder) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        tmux_kill(tmux);
        std::filesystem::remove(data + "/peers.msgpack");
        ASSERT_TRUE(start());
        ASSERT_TRUE(shows("online"));
        const pid_t pid = tmux_program_pid(tmux);
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        expect_orderly_exit();
    }
}

// The status line says why the network library refused the bus (wide enough
// here to show all of it): a plain file, or a folder the user made open to others.
TEST_F(Client_Screen, RunsOfflineWhenTheSessionCannotStart) {
    const std::string bus = root + "/bus";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"plain file", [&] { std::ofstream(bus) << "not a folder\n"; }, "it is not a directory"},
        {"folder 0755",
         [&] {
             std::filesystem::create_directory(bus);
             chmod(bus.c_str(), 0755);
         },
         "group or others have access to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmux_kill(tmux);
        std::filesystem::remove_all(bus);
        c.make();
        set_clock(0);
        ASSERT_TRUE(start(180, 30));
        const std::string failed =
            "node start failed: refusing the bus directory " + bus + ": " + c.why;
        ASSERT_TRUE(shows(failed));
        tmux_send_keys(tmux, {"C-r"});
        tmux_send_keys(tmux, {"6"});
        ASSERT_TRUE(shows("Qel TUI  Enter edit/toggle"));
        EXPECT_EQ(tmux_capture_text(tmux).find("Your LXMF Address"), std::string::npos);
        EXPECT_EQ(tmux_capture_text(tmux).find("announced"), std::string::npos);
        set_clock(9);
        tmux_send_keys(tmux, {"0"});
        EXPECT_TRUE(shows(failed));
        tmux_send_keys(tmux, {"C-q"});
        expect_orderly_exit();
    }
}

TEST_F(Client_Screen, AMebibytePasteIsTakenWholeAndCtrlQStillQuitsRightAfter) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(shows("NomadNet"));
    tmux_send_keys(tmux, {"5", "Tab", "Tab"});
    ASSERT_TRUE(shows("Tab fields  m method  Enter send"));
    // 1 MiB of lines, marked at both ends.
    std::string text = "BEGIN ";
    while (text.size() < (1u << 20)) text += "the quick brown fox jumps over the lazy dog\n";
    text += "END";
    tmux_paste(tmux, text);
    // The last line on a row of its own, the cursor after it.
    EXPECT_TRUE(shows("\u2502END\u258C", 60000));
    // The cursor stands on the first character.
    tmux_send_keys(tmux, {"Home"});
    EXPECT_TRUE(shows("EGIN the quick brown fox"));
    // Ctrl+Q typed while another mebibyte is on its way: it comes after the
    // paste, which it holds once as an unsent message; the next one quits.
    tmux_paste(tmux, text);
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(shows("unsent message: Ctrl+Q again quits", 60000));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux, 60000), std::optional<int>(0));
}

// A draft typed for Bob stays Bob's while other conversations are looked
// at, and Compose says whom its address names, at 80 columns and at 40.
TEST_F(Client_Screen, ADraftKeepsItsRecipientAndComposeNamesIt) {
    ASSERT_NO_FATAL_FAILURE(seed({{filled(0x42), "Bob"}, {filled(0x43), "Carol"}}, {}));
    const std::string bob = hash_hex(filled(0x42));
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(status_is(" online announced"));
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("to (LXMF address)"));
    tmux_send_text(tmux, bob);
    ASSERT_TRUE(shows("to Bob (LXMF address)"));
    tmux_send_keys(tmux, {"Tab", "Tab"});
    tmux_send_text(tmux, "Secret for Bob only");
    ASSERT_TRUE(shows("Secret for Bob only"));
    // Away, another conversation selected, and the selected row again.
    tmux_send_keys(tmux, {"BTab"});
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("> * Bob (1)"));
    tmux_send_keys(tmux, {"Down"});
    ASSERT_TRUE(shows(">   Carol"));
    tmux_send_keys(tmux, {"Down"});
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("Secret for Bob only"));
    EXPECT_TRUE(shows("to Bob (LXMF address)"));
    EXPECT_TRUE(shows(bob));
    EXPECT_EQ(tmux_capture_text(tmux).find(hash_hex(filled(0x43))), std::string::npos)
        << tmux_capture_text(tmux);
    // Narrow, the name is still there and nothing runs past the edge.
    tmux_command({"resize-window", "-t", "t", "-x", "40", "-y", "24"});
    ASSERT_TRUE(shows("\u2502\u250c\u2500to Bob (LXMF address)\u2500"));
    for (const std::size_t columns : screen_line_columns(tmux_capture_text(tmux)))
        EXPECT_LE(columns, 40u) << tmux_capture_text(tmux);
    // The words are not sent: the first Ctrl+Q is held.
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(status_is("unsent message: Ctrl+Q again quits"));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// Words typed and not sent hold the first Ctrl+Q (or Ctrl+C): the client
// shows them and says so, at 80 columns and at 40; a second press quits.
TEST_F(Client_Screen, AnUnsentMessageHoldsTheFirstCtrlQ) {
    ASSERT_NO_FATAL_FAILURE(seed({{filled(0x42), "Bob"}}, {}));
    const std::string held = "unsent message: Ctrl+Q again quits";
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(status_is(" online announced"));
    tmux_send_keys(tmux, {"5", "Tab", "Tab"});
    tmux_send_text(tmux, "Secret for C only");
    ASSERT_TRUE(shows("Secret for C only"));
    tmux_send_keys(tmux, {"BTab", "2"});
    ASSERT_TRUE(shows(NETWORK_HINT));
    tmux_send_keys(tmux, {"C-q"});
    // Compose is shown again with the words.
    ASSERT_TRUE(status_is(held));
    EXPECT_TRUE(shows("Tab fields  m method"));
    EXPECT_TRUE(shows("Secret for C only"));
    tmux_command({"resize-window", "-t", "t", "-x", "40", "-y", "24"});
    ASSERT_TRUE(status_is(held));
    for (const std::size_t columns : screen_line_columns(tmux_capture_text(tmux)))
        EXPECT_LE(columns, 40u) << tmux_capture_text(tmux);
    tmux_command({"resize-window", "-t", "t", "-x", "80", "-y", "24"});
    // A key in between holds the next one again; the words of the reply line
    // hold it too, on their own tab.
    tmux_send_keys(tmux, {"BTab", "1", "Enter"});
    ASSERT_TRUE(shows("\u2500reply to Bob"));
    tmux_send_text(tmux, "see you");
    ASSERT_TRUE(shows("see you"));
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(status_is(held));
    EXPECT_TRUE(shows("r rename  Enter reply"));
    EXPECT_TRUE(shows("see you"));
    tmux_send_keys(tmux, {"C-c"});
    expect_orderly_exit();
}

// Opening a peer to write to it gives it the reply line; a Compose draft
// written for someone else keeps its address.
TEST_F(Client_Screen, OpeningAPeerLeavesADraftForAnotherAlone) {
    ASSERT_NO_FATAL_FAILURE(
        seed({{filled(0x43), "Carol"}}, {{filled(0x42), "Bob"}}, nullptr, Peer_Kind::Lxmf));
    const std::string carol = hash_hex(filled(0x43));
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(status_is(" online announced"));
    tmux_send_keys(tmux, {"5"});
    tmux_send_text(tmux, carol);
    ASSERT_TRUE(shows("to Carol (LXMF address)"));
    tmux_send_keys(tmux, {"Tab", "Tab"});
    tmux_send_text(tmux, "Secret for Carol only");
    ASSERT_TRUE(shows("Secret for Carol only"));
    tmux_send_keys(tmux, {"BTab", "2", "l"});
    ASSERT_TRUE(shows("-- LXMF --"));
    ASSERT_TRUE(shows("Bob  "));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("opened LXMF conversation"));
    ASSERT_TRUE(shows("\u2500reply to Bob"));
    tmux_send_keys(tmux, {"Escape"});
    // Apart, or the terminal reads Escape and "5" as one Alt+5.
    ASSERT_TRUE(wait_until(
        [&] { return tmux_capture_text(tmux).find("\u2500reply to ") == std::string::npos; }));
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("Tab fields  m method"));
    EXPECT_TRUE(shows("to Carol (LXMF address)"));
    EXPECT_TRUE(shows(carol));
    EXPECT_TRUE(shows("Secret for Carol only"));
    EXPECT_EQ(tmux_capture_text(tmux).find("to Bob"), std::string::npos)
        << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-q", "C-q"});
    expect_orderly_exit();
}

// After a start the selected conversation shows its newest messages.
TEST_F(Client_Screen, AStartShowsTheNewestMessages) {
    Config config = config_default();
    config_apply_cli_overrides(config, data, "", rns_config);
    ASSERT_TRUE(config_ensure_data_dir(config));
    Conversations conversations;
    conversations_init(conversations);
    for (int i = 1; i <= 13; ++i) {
        Stored_Message message;
        message.content = "msg " + std::string(i < 10 ? "0" : "") + std::to_string(i);
        message.timestamp = 1700000000 + i;
        ASSERT_TRUE(conversations_add_and_save(conversations, config, filled(0x42), message, "Bob"));
    }
    conversations_destroy(conversations);
    config_destroy_strings(config);

    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("NomadNet"));
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("r rename  Enter reply"));
    EXPECT_TRUE(shows("msg 13"));
    EXPECT_TRUE(shows("msg 12"));
    EXPECT_EQ(tmux_capture_text(tmux).find("msg 01"), std::string::npos)
        << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// A message taller than the pane, before the newest: the pane opens with the
// newest on its last rows and the tall one's end above it, and paging up
// reaches the tall one's start and the short ones before it.
TEST_F(Client_Screen, ATallMessageShowsItsEndAboveTheNewest) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 5; ++i) texts.push_back("short " + std::to_string(i));
    texts.push_back("tall begins " + std::string(4476, 'x') + " tall ends");
    texts.push_back("bob interrupts");
    seed_talk(texts);

    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("NomadNet"));
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("bob interrupts"));
    // The rows of the screen, and the first that holds a text.
    std::vector<std::string> rows;
    const auto row_of = [&](std::string_view text) -> int64_t {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(text) != std::string::npos) return static_cast<int64_t>(i);
        return -1;
    };
    const auto capture = [&] {
        std::istringstream lines(tmux_capture_text(tmux));
        rows.clear();
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
    };
    capture();
    const int64_t newest = row_of("bob interrupts");
    ASSERT_GE(newest, 4) << tmux_capture_text(tmux);
    // The newest on the pane's last row (the box's edge below), the tall
    // one's last line above its header and empty row, its lines above.
    ASSERT_LT(newest + 1, static_cast<int64_t>(rows.size()));
    EXPECT_NE(rows[static_cast<std::size_t>(newest + 1)].find("\u2514"), std::string::npos)
        << tmux_capture_text(tmux);
    ASSERT_EQ(row_of("tall ends"), newest - 3) << tmux_capture_text(tmux);
    EXPECT_NE(rows[static_cast<std::size_t>(newest - 4)].find("xxxxxxxxxx"), std::string::npos)
        << tmux_capture_text(tmux);

    // Paging up passes every row of the tall message to its start, then
    // the short ones.
    bool begins = false;
    for (int i = 0; i < 40 && !begins; ++i) {
        tmux_send_keys(tmux, {"PPage"});
        begins = tmux_wait_text(tmux, "tall begins", 1000);
    }
    ASSERT_TRUE(begins) << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"PPage"});
    ASSERT_TRUE(shows("short 5"));
    tmux_send_keys(tmux, {"Home"});
    ASSERT_TRUE(shows("short 1"));
    tmux_send_keys(tmux, {"End"});
    ASSERT_TRUE(shows("tall ends"));
    capture();
    EXPECT_EQ(row_of("tall ends"), row_of("bob interrupts") - 3) << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

// A draft of many lines shows its lines as rows, a long one wrapped, and the
// rows follow the cursor.
TEST_F(Client_Screen, ComposeShowsADraftOfManyLinesAsRows) {
    ASSERT_TRUE(start(80, 24));
    ASSERT_TRUE(shows("NomadNet"));
    tmux_send_keys(tmux, {"5", "Tab", "Tab"});
    ASSERT_TRUE(shows("Tab fields  m method  Enter send"));
    std::string text;
    for (int i = 1; i <= 70; ++i) text += "line " + std::to_string(i) + "\n";
    text += "line 71 " + std::string(90, 'x') + " END";
    tmux_paste(tmux, text);
    ASSERT_TRUE(shows(" END\u258C"));
    // The box's rows, between its borders.
    const auto rows = [&] {
        std::vector<std::string> out;
        std::istringstream lines(tmux_capture_text(tmux));
        bool in_box = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\u2500message\u2500") != std::string::npos) {
                in_box = true;
            } else if (in_box) {
                if (!line.starts_with("\u2502\u2502") || !line.ends_with("\u2502\u2502")) break;
                const std::string inside = line.substr(6, line.size() - 12);
                out.push_back(inside.substr(0, inside.find_last_not_of(' ') + 1));
            }
        }
        return out;
    };
    std::vector<std::string> want;
    for (int i = 61; i <= 70; ++i) want.push_back("line " + std::to_string(i));
    want.push_back("line 71 " + std::string(67, 'x'));
    want.push_back(std::string(23, 'x') + " END\u258C");
    EXPECT_EQ(rows(), want);
    tmux_send_keys(tmux, {"Home"});
    ASSERT_TRUE(shows("\u258Cine 1"));
    want.clear();
    want.push_back("\u258Cine 1");
    for (int i = 2; i <= 12; ++i) want.push_back("line " + std::to_string(i));
    EXPECT_EQ(rows(), want);
    // Page Down moves the cursor a box of rows down, and the rows follow.
    tmux_send_keys(tmux, {"NPage"});
    ASSERT_TRUE(shows("\u258Cine 13"));
    want.clear();
    for (int i = 2; i <= 12; ++i) want.push_back("line " + std::to_string(i));
    want.push_back("\u258Cine 13");
    EXPECT_EQ(rows(), want);
    // The words are not sent: the first Ctrl+Q is held.
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(status_is("unsent message: Ctrl+Q again quits"));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_F(Client_Screen, NamesADaemonOnTheSameDataDirectory) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Child daemon = child_start(QEL_TUI_BIN, {"--daemon", "--data-dir", data}, env());
    ASSERT_EQ(child_finish(daemon, 20).status, 0);
    pid_t pid = 0;
    wait_until([&] { return (pid = daemon_read_pid(data + "/qel-tui.pid").pid) > 0; });
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(start());
    EXPECT_TRUE(shows("daemon also running (pid " + std::to_string(pid) + ")"));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
    kill(pid, SIGTERM);
    EXPECT_GE(child_reap_adopted(pid, 20), 0);
}

// A FIFO at the pid path or at the library's log does not hold up the start
// (looking for a daemon there once waited for a writer, and opening the log
// for a reader), and a client that cannot hold its data directory against
// resets, or read its peer file, says so.
TEST_F(Client_Screen, StartsBesideOddFilesAndSaysWhatItCannotLock) {
    std::filesystem::create_directories(data + "/qel-tui.lock");
    ASSERT_EQ(mkfifo((data + "/qel-tui.pid").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((data + "/librns.log").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((data + "/peers.msgpack").c_str(), 0600), 0);
    ASSERT_TRUE(start(170));
    EXPECT_TRUE(shows("qel-tui.lock: not a regular file; cannot read peers.msgpack (not a regular "
                      "file): left as it is, and peers are not saved"));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST(Client_Start, WithoutATerminalFailsOnStandardError) {
    const std::string dir = (std::filesystem::temp_directory_path() / "qel-tui-noterm").string() +
                            std::to_string(getpid());
    Child child = child_start(QEL_TUI_BIN, {"--data-dir", dir}, {{"QEL_KEEP_STDERR", ""}});
    const Child_Result result = child_finish(child, 20);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qel-tui: failed to start UI\n");
    EXPECT_EQ(file_text(dir + "/librns.log").find("failed to start UI"), std::string::npos);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// -c names the Reticulum configuration of this start, whatever an earlier
// start found; the configuration file keeps only a path the user gave.
TEST_F(Client_Screen, ReticulumConfigGivenOnALaterStartIsUsed) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(shows(NETWORK_HINT));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
    EXPECT_NE(file_text(data + "/config").find("\nrns_config = \n"), std::string::npos)
        << file_text(data + "/config");

    const std::string other = root + "/other.conf";
    write_bus_config(other, root + "/bus");
    Tmux_Spec spec = client_tmux_spec(data, 120, 30);
    spec.args.insert(spec.args.end(), {"-c", other});
    Tmux_Session again;
    ASSERT_TRUE(tmux_start(again, spec));
    tmux_send_keys(again, {"6"});
    EXPECT_TRUE(tmux_wait_text(again, "RNS: " + other)) << tmux_capture_text(again);
    Child paths = child_start(QEL_TUI_BIN, {"--paths", "--data-dir", data, "-c", other}, env());
    EXPECT_NE(child_finish(paths, 10).out.find("rns_config    " + other + "\n"), std::string::npos);
    tmux_send_keys(again, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(again), std::optional<int>(0));
}

} // namespace

namespace {

// The message pane at its end over a table of terminal sizes, one width a
// case: the newest message's last line stands on the pane's last row at
// every height (unless all the messages fit, from the top), and stays there
// as the pane shrinks (the window, the reply box, the filter).
class Conv_Pane_Sizes : public Client_Screen, public ::testing::WithParamInterface<int> {
protected:
    static constexpr int HEIGHT_MIN = 22;
    static constexpr int HEIGHT_MAX = 46;

    // Polls until `text` stands on the row just above `edge`: the bottom of
    // the conversations box, or the top of the reply box. Messages that all
    // fit stand at the pane's top instead: then `first` is on the screen.
    ::testing::AssertionResult ends_pane(std::string_view text, std::string_view edge,
                                         std::string_view first = {}) {
        std::string screen;
        const bool ok = wait_until(
            [&] {
                screen = tmux_capture_text(tmux);
                std::istringstream lines(screen);
                std::vector<std::string> rows;
                for (std::string line; std::getline(lines, line);) rows.push_back(line);
                for (std::size_t i = rows.size(); i-- > 0;)
                    if (rows[i].find(text) != std::string::npos)
                        return (i + 1 < rows.size() && rows[i + 1].find(edge) != std::string::npos) ||
                               (!first.empty() && screen.find(first) != std::string::npos);
                return false;
            },
            10);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" is not on the row above \""
                                             << edge << "\":\n"
                                             << screen;
    }
};

constexpr std::string_view PANE_BOTTOM = "\u2514";
constexpr std::string_view REPLY_BOX_TOP = "\u250c";

TEST_P(Conv_Pane_Sizes, EndShowsTheNewestMessagesLastLineAtEveryHeight) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) texts.push_back("line " + std::to_string(i));
    seed_talk(texts);
    const int width = GetParam();
    ASSERT_TRUE(start(width, HEIGHT_MIN));
    ASSERT_TRUE(shows("NomadNet"));
    tmux_send_keys(tmux, {"1"});
    for (int height = HEIGHT_MIN; height <= HEIGHT_MAX; ++height) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        tmux_resize(tmux, width, height);
        tmux_send_keys(tmux, {"End"});
        ASSERT_TRUE(ends_pane("line 12", PANE_BOTTOM, "line 1 "));
    }
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

TEST_P(Conv_Pane_Sizes, APaneAtItsEndStaysThereAsItShrinks) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 30; ++i) texts.push_back("short " + std::to_string(i));
    texts.push_back("tall begins " + std::string(4476, 'x') + " tall ends");
    texts.push_back("bob ends");
    seed_talk(texts);
    const int width = GetParam();
    ASSERT_TRUE(start(width, HEIGHT_MAX));
    ASSERT_TRUE(shows("NomadNet"));
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(ends_pane("bob ends", PANE_BOTTOM));
    for (int height = HEIGHT_MAX; height >= HEIGHT_MIN; --height) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        tmux_resize(tmux, width, height);
        ASSERT_TRUE(ends_pane("bob ends", PANE_BOTTOM));
        // The reply line opens under the message it answers.
        tmux_send_keys(tmux, {"Enter"});
        ASSERT_TRUE(ends_pane("bob ends", REPLY_BOX_TOP));
        tmux_send_keys(tmux, {"Escape"});
        ASSERT_TRUE(ends_pane("bob ends", PANE_BOTTOM));
        tmux_send_keys(tmux, {"/"});
        ASSERT_TRUE(shows("filter:"));
        ASSERT_TRUE(ends_pane("bob ends", PANE_BOTTOM));
        // Closed before the next key, which would otherwise follow the
        // Escape as one key.
        tmux_send_keys(tmux, {"Escape"});
        ASSERT_TRUE(wait_until(
            [&] { return tmux_capture_text(tmux).find("filter:") == std::string::npos; }, 10));
    }
    // Narrower: the bubbles wrap anew and the end is kept.
    tmux_resize(tmux, 40, 24);
    ASSERT_TRUE(ends_pane("bob ends", PANE_BOTTOM));
    tmux_send_keys(tmux, {"C-q"});
    expect_orderly_exit();
}

INSTANTIATE_TEST_SUITE_P(Widths, Conv_Pane_Sizes, ::testing::Values(40, 80, 150));

} // namespace
