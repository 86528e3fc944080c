// The Network and Interfaces tabs of the real client in tmux, on a fresh bus
// with peers of every kind as separate processes: the three views, the
// filter, opening a conversation, choosing the propagation node by row and by
// typed hash, syncing with an answering, a silent and an absent node, and the
// interface card and path table.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/client_root.h"
#include "support/tmux_session.h"

namespace {

const std::string TOOLS = QEL_TEST_BIN_DIR;

class Network_Screen : public Client_Root_Test {
protected:
    void TearDown() override {
        tmux_kill(tmux);
        for (Child& peer : peers) {
            kill(peer.pid, SIGTERM);
            child_finish(peer, 10);
        }
        Client_Root_Test::TearDown();
    }

    std::string new_identity(const std::string& name, Hash* hash = nullptr) {
        Lxmf_Identity identity{};
        const std::string path = root + "/" + name + ".identity";
        if (!identity_generate(identity) || !identity_save_file(identity, path)) return "";
        if (hash != nullptr) *hash = identity.hash;
        return path;
    }

    // An LXMF peer "alice" with stamp cost 8.
    void start_announcer() {
        peers.push_back(child_start(TOOLS + "/listen_announcer",
                                    {rns_config, root, "60", "lxmf", "alice", "8"}, env()));
        ASSERT_TRUE(child_wait_output(peers.back(), "ready", 20)) << peers.back().err;
    }
    // A whole node: an LXMF peer and a NomadNet node, both "node peer".
    void start_node() {
        const std::string dir = root + "/node";
        std::filesystem::create_directories(dir);
        peers.push_back(child_start(TOOLS + "/node_peer", {dir, rns_config, "serve"}, env()));
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir + "/ready"); }));
    }
    // A propagation node answering "/get" as `mode` says; its hash in hex.
    std::string start_prop_node(const std::string& mode, const std::string& name = "pn") {
        Hash identity{};
        const std::string id = new_identity(name, &identity);
        const std::string other = new_identity("other");
        const std::string log = root + "/" + name + ".log";
        peers.push_back(child_start(TOOLS + "/prop_node_peer",
                                    {rns_config, id, mode, log, other, other}, env()));
        EXPECT_TRUE(wait_until([&] { return file_text(log).find("ready") != std::string::npos; }));
        return hash_hex(propagation_destination_hash(identity));
    }

    ::testing::AssertionResult start() {
        // Wide enough for the whole propagation table in the right pane.
        const Tmux_Spec spec = client_tmux_spec(data, 240, 40);
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return shows("-- NomadNet --");
    }
    ::testing::AssertionResult shows(std::string_view text, int timeout_ms = 15000) {
        if (tmux_wait_text(tmux, text, timeout_ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" on the screen:\n" << tmux_capture_text(tmux);
    }
    bool screen_has(std::string_view text) {
        return tmux_capture_text(tmux).find(text) != std::string::npos;
    }
    std::string config_text() { return file_text(data + "/config"); }

    std::vector<Child> peers;
    Tmux_Session tmux;
};

TEST_F(Network_Screen, PeersOfEveryKindFilterOpenAndSyncWithAnAnsweringNode) {
    start_announcer();
    start_node();
    const std::string pn = start_prop_node("answer");
    ASSERT_TRUE(start());
    ASSERT_TRUE(shows("  node peer"));
    EXPECT_TRUE(shows("hops=1"));
    // Enter on a node opens its index page: the Page tab, titled with the
    // node's hops.
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("Qel TUI  hops=1"));
    // Loaded: a page that arrives later would take the screen back.
    ASSERT_TRUE(shows("/page/index.mu  [view]"));
    tmux_send_keys(tmux, {"2"});
    ASSERT_TRUE(shows("-- NomadNet --"));

    tmux_send_keys(tmux, {"l"});
    ASSERT_TRUE(shows("-- LXMF --"));
    ASSERT_TRUE(shows(" cost=8 hops=1"));
    EXPECT_TRUE(shows("  node peer"));
    EXPECT_TRUE(screen_has("  alice  "));

    // The filter narrows the list as it is typed and stays after Enter.
    tmux_send_keys(tmux, {"/"});
    ASSERT_TRUE(shows("search peers  Enter done  Esc cancel"));
    tmux_send_text(tmux, "ALI");
    ASSERT_TRUE(shows("filter: ALI"));
    ASSERT_TRUE(tmux_wait_text(tmux, "alice"));
    EXPECT_TRUE(wait_until([&] { return !screen_has("node peer"); }, 5));
    tmux_send_keys(tmux, {"Enter"});
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("opened LXMF conversation"));
    EXPECT_TRUE(shows("r rename  Enter reply"));
    EXPECT_TRUE(shows(">   alice"));

    // Emptied, the filter lets every peer through again.
    // Escape closes the reply line; the next keys wait for that, or the client
    // reads Escape and "2" in one read as Alt+2.
    ASSERT_TRUE(shows("\u2500reply to "));
    tmux_send_keys(tmux, {"Escape"});
    ASSERT_TRUE(wait_until([&] { return !screen_has("\u2500reply to "); }));
    tmux_send_keys(tmux, {"2", "/", "BSpace", "BSpace", "BSpace", "Enter", "p"});
    ASSERT_TRUE(shows("-- Propagation --"));
    ASSERT_TRUE(shows("Known propagation nodes"));
    EXPECT_TRUE(shows("No active propagation node"));
    EXPECT_TRUE(shows(" " + pn + "    1  just now -"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("propagation node set " + pn));
    EXPECT_TRUE(shows("* propagation"));
    EXPECT_NE(config_text().find("propagation_node = " + pn), std::string::npos);

    tmux_send_keys(tmux, {"u"});
    ASSERT_TRUE(shows("Sync: Sync complete"));
    EXPECT_TRUE(shows("Last: Sync complete"));
    EXPECT_TRUE(shows("*" + pn + "    1  just now Sync complete"));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(tmux_wait_exit(tmux).has_value());
}

// A name of combining marks takes no more columns than its letters: written
// over the row of a longer name, the row keeps nothing of the old text, its
// hash stands whole where the name ends, and the borders stay in line.
TEST_F(Network_Screen, NamesWithCombiningMarksKeepTheirRowsInLine) {
    auto announce = [&](const std::string& name) {
        peers.push_back(child_start(TOOLS + "/listen_announcer",
                                    {rns_config, root, "60", "lxmf", name, "8"}, env()));
        EXPECT_TRUE(child_wait_output(peers.back(), "ready", 20)) << peers.back().err;
        return peers.back().out.substr(0, 32);
    };
    const std::string long_hash = announce("Zed Muller Junior");
    ASSERT_TRUE(start());
    tmux_send_keys(tmux, {"l"});
    ASSERT_TRUE(shows("Zed Muller Junior  " + long_hash + " cost=8 hops=1"));
    // The newer peer takes the first row, the longer name moves down.
    const std::string marked_hash = announce(
        "Ze\xCC\x81\xCC\x80\xCC\x82\xCC\x83\xCC\x84\xCC\x86\xCC\x87\xCC\x88" "d Mu\xCC\x88ller");
    // Two marks a letter are shown, the rest of the pile is not.
    const std::string marked_row =
        "Ze\xCC\x81\xCC\x80" "d Mu\xCC\x88ller  " + marked_hash + " cost=8 hops=1";
    ASSERT_TRUE(shows(marked_row));

    // The columns of the box borders on a line, and where a text starts.
    auto border_columns = [](const std::string& line) {
        std::vector<std::size_t> out;
        const std::string bar = "\xE2\x94\x82";
        for (std::size_t at = line.find(bar); at != std::string::npos; at = line.find(bar, at + 1))
            out.push_back(at == 0 ? 0 : screen_line_columns(line.substr(0, at))[0]);
        return out;
    };
    auto column_of = [](const std::string& line, std::size_t at) {
        return at == 0 ? 0 : screen_line_columns(line.substr(0, at))[0];
    };
    const std::string screen = tmux_capture_text(tmux);
    std::istringstream lines(screen);
    std::string line;
    std::vector<std::string> rows;
    std::vector<std::size_t> heading_borders;
    std::size_t pane = 0;
    while (std::getline(lines, line)) {
        if (line.find("-- LXMF --") != std::string::npos) heading_borders = border_columns(line);
        if (line.find("View: LXMF") != std::string::npos) pane = column_of(line, line.find("View: LXMF"));
        if (line.find("hops=1") != std::string::npos) rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 2u) << screen;
    ASSERT_GT(pane, 0u) << screen;
    ASSERT_FALSE(heading_borders.empty());
    EXPECT_EQ(heading_borders.back(), 239u) << screen;
    const std::size_t at = rows[0].find(marked_row);
    ASSERT_NE(at, std::string::npos) << screen;
    // The name's ten columns, two blanks, then the hash.
    EXPECT_EQ(column_of(rows[0], rows[0].find(marked_hash)), column_of(rows[0], at) + 12) << screen;
    // Nothing of the longer row it replaced is left after it.
    const std::size_t end = at + marked_row.size();
    const std::size_t next = rows[0].find_first_not_of(' ', end);
    EXPECT_GE(column_of(rows[0], next), pane) << screen;
    EXPECT_NE(rows[1].find("Zed Muller Junior  " + long_hash + " cost=8 hops=1"), std::string::npos)
        << screen;
    for (const std::string& row : rows) EXPECT_EQ(border_columns(row), heading_borders) << screen;
}

TEST_F(Network_Screen, TypedNodeThatStaysSilentAndTheInterfacesTab) {
    const std::string pn = start_prop_node("silent");
    ASSERT_TRUE(start());
    tmux_send_keys(tmux, {"p"});
    ASSERT_TRUE(shows("-- Propagation --"));
    ASSERT_TRUE(shows(pn));
    // From the heading row Enter asks for a hash, typed here in capitals.
    tmux_send_keys(tmux, {"Up", "Enter"});
    ASSERT_TRUE(shows("enter 32-hex propagation node hash"));
    std::string upper = pn;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tmux_send_text(tmux, upper);
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("propagation node set " + upper));
    EXPECT_NE(config_text().find("propagation_node = " + pn), std::string::npos);

    tmux_send_keys(tmux, {"u"});
    ASSERT_TRUE(shows("Sync: Request sent"));
    EXPECT_TRUE(shows("Next: "));
    // The node never answers: the request times out on the client's clock.
    set_clock(31);
    tmux_send_keys(tmux, {"0"});
    ASSERT_TRUE(shows("Sync: Sync request timeout"));
    EXPECT_TRUE(shows("Last: Sync request timeout"));

    tmux_send_keys(tmux, {"4"});
    ASSERT_TRUE(shows("Backbone (unix)"));
    EXPECT_TRUE(shows("Local Bus"));
    EXPECT_TRUE(shows("up      on:yes en:yes"));
    ASSERT_TRUE(shows("path table (1)"));
    EXPECT_TRUE(shows(pn + " "));
    EXPECT_TRUE(shows("1  Local Bus  just now"));
}

// A sync's result belongs to the node it ran with: a node chosen after it,
// never synced, shows none of it, in the dashboard, its table row and the
// status line; chosen again, the first node shows its result again.
TEST_F(Network_Screen, ASyncResultStaysWithItsNode) {
    const std::string first = start_prop_node("answer", "first");
    const std::string second = start_prop_node("answer", "second");
    ASSERT_TRUE(start());
    tmux_send_keys(tmux, {"p"});
    ASSERT_TRUE(shows("Known propagation nodes"));
    ASSERT_TRUE(shows(first));
    ASSERT_TRUE(shows(second));
    // A click selects a row (the list is the leftmost place a hash stands),
    // Enter makes it the node.
    const auto choose = [&](const std::string& hex) {
        std::istringstream lines(tmux_capture_text(tmux));
        std::string line;
        std::size_t best_column = std::string::npos, best_row = 0;
        for (std::size_t row = 0; std::getline(lines, line); ++row) {
            const std::size_t at = line.find(hex);
            if (at == std::string::npos) continue;
            const std::size_t column = at == 0 ? 0 : screen_line_columns(line.substr(0, at))[0];
            if (column < best_column) {
                best_column = column;
                best_row = row;
            }
        }
        ASSERT_NE(best_column, std::string::npos) << tmux_capture_text(tmux);
        const std::string cell =
            std::to_string(best_column + 1) + ";" + std::to_string(best_row + 1);
        tmux_send_bytes(tmux, "\033[<0;" + cell + "M\033[<0;" + cell + "m");
        tmux_send_keys(tmux, {"Enter"});
        ASSERT_TRUE(shows("propagation node set " + hex));
    };
    choose(first);
    tmux_send_keys(tmux, {"u"});
    ASSERT_TRUE(shows("Sync: Sync complete"));
    ASSERT_TRUE(shows("Last: Sync complete"));

    choose(second);
    ASSERT_TRUE(shows("Sync: Idle"));
    EXPECT_TRUE(shows("*" + second + "    1  just now Idle"));
    // Once the choice's message is over the status line shows the session's
    // own text: nothing of the first node's sync either.
    set_clock(10);
    tmux_send_keys(tmux, {"p"});
    EXPECT_TRUE(wait_until([&] { return !screen_has("propagation node set"); }, 10))
        << tmux_capture_text(tmux);
    EXPECT_FALSE(screen_has("Sync complete")) << tmux_capture_text(tmux);
    EXPECT_FALSE(screen_has("Last: ")) << tmux_capture_text(tmux);

    choose(first);
    EXPECT_TRUE(shows("Sync: Sync complete"));
    EXPECT_TRUE(shows("Last: Sync complete"));
}

TEST_F(Network_Screen, AbsentNodeTimesOut) {
    ASSERT_TRUE(start());
    tmux_send_keys(tmux, {"p"});
    ASSERT_TRUE(shows("No peers in this view"));
    ASSERT_TRUE(shows("Press Enter to enter a 32-hex hash"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("enter 32-hex propagation node hash"));
    tmux_send_text(tmux, "00112233445566778899aabbccddee");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("need 32 hex digits"));
    // The refused hash stays in the open line, to be mended.
    EXPECT_TRUE(screen_has("propagation node hash")) << tmux_capture_text(tmux);
    EXPECT_TRUE(screen_has("00112233445566778899aabbccddee")) << tmux_capture_text(tmux);
    tmux_send_text(tmux, "ff");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("propagation node set 00112233445566778899aabbccddeeff"));
    // Not in the directory: the hex alone, and no table row.
    EXPECT_TRUE(shows("Prop node: 00112233445566778899aabbccddeeff"));
    EXPECT_TRUE(shows("No propagation nodes in directory"));

    tmux_send_keys(tmux, {"u"});
    ASSERT_TRUE(shows("syncing with propagation node..."));
    EXPECT_TRUE(shows("Sync: Establishing link"));
    set_clock(61);
    tmux_send_keys(tmux, {"0"});
    ASSERT_TRUE(shows("Sync: Sync timeout"));
    EXPECT_TRUE(shows("Last: Sync timeout"));
    // The interface is there, and the path table knows nothing.
    tmux_send_keys(tmux, {"4"});
    ASSERT_TRUE(shows("Local Bus"));
    EXPECT_TRUE(shows("No known paths"));
}

} // namespace
