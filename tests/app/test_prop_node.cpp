// Choosing the propagation node, its refusals, the sync start, and what the
// dashboard says about each sync state.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/net_tab.h"
#include "app/views.h"
#include "app_fixture.h"
#include "lxmf/destination.h"
#include "lxmf/wall_clock.h"
#include "net/sync_job.h"
#include "store/config_load.h"
#include "store/peer_directory.h"
#include "support/test_env.h"
#include <limits>

namespace {

// A fixed clock of 1000 seconds in nanoseconds; the running sync's deadline below is set 42.5 s
// past it, and the dashboard shows that as "Next: 42s".
constexpr int64_t NOW_NS = 1'000'000'000'000;

// Each test gets an app with its data directory made and its session clock pinned to NOW_NS, so
// config saves can write and dashboard countdowns are the same on every run.
class Prop_Node : public App_Test {
protected:
    void SetUp() override {
        App_Test::SetUp();
        // Without the data directory the config saves in these tests would fail; SaveFailureIsSaid
        // gets its failure by pointing config_path elsewhere instead.
        ASSERT_TRUE(config_ensure_data_dir(app->config));
        // A constant clock keeps the running job's countdown from depending on when the test runs.
        app->session.clock = [] { return NOW_NS; };
    }
    // Opens the hash prompt, feeds each byte as a rune as typing would, then applies the line as
    // Enter would.
    void type_hash(std::string_view text) {
        propagation_hash_prompt(*app);
        // The cast through unsigned char keeps bytes above 0x7f from becoming negative runes.
        for (char c : text) input_handle(app->prop_hash_input, rune(static_cast<unsigned char>(c)));
        apply_propagation_hash(*app);
    }
    std::string status() const { return std::string(app->status_text); }
    // Draws the propagation dashboard into a 90-column buffer of the given height and returns each
    // row with its trailing blanks cut, so the expected strings carry no padding.
    std::vector<std::string> dashboard(int64_t height = 20) {
        Cell_Buffer buffer = buffer_create(90, height);
        draw_pane_lines(buffer, Rect{0, 0, 90, height}, propagation_dashboard_lines(*app, 0),
                        height);
        std::vector<std::string> lines;
        for (int64_t y = 0; y < height; ++y) {
            std::string line = buffer_row_text(buffer, y);
            // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole row is erased to "".
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        buffer_destroy(buffer);
        return lines;
    }
};

TEST_F(Prop_Node, TypedHashIsCheckedThenSaved) {
    // 31 digits of mixed case, one short of 32, so the length check refuses it.
    type_hash("0123456789abcdef0123456789ABCDE");
    EXPECT_EQ(status(), "need 32 hex digits");
    EXPECT_FALSE(app->config.propagation_node.has_value());
    // Refused, the text stays in the open line.
    EXPECT_TRUE(app->prop_hash_mode);
    EXPECT_EQ(input_text(app->prop_hash_input), "0123456789abcdef0123456789ABCDE");

    // Blanks at both ends are trimmed and upper case is taken; the status echoes the typed case
    // while the saved hex is lower case.
    type_hash(" 0123456789ABCDEF0123456789ABCDEF ");
    EXPECT_EQ(status(), "propagation node set 0123456789ABCDEF0123456789ABCDEF");
    EXPECT_TRUE(input_text(app->prop_hash_input).empty());
    ASSERT_TRUE(app->config.propagation_node.has_value());
    EXPECT_EQ(hash_hex(*app->config.propagation_node), "0123456789abcdef0123456789abcdef");
    EXPECT_NE(file_text(app->config.config_path).find("0123456789abcdef0123456789abcdef"),
              std::string::npos);
}

TEST_F(Prop_Node, SaveFailureIsSaid) {
    // A path under directories that do not exist makes the save fail, yet the chosen node stays
    // set in memory.
    app->config.config_path = root + "/missing/dir/config";
    type_hash("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(status(), "propagation node set 0123456789abcdef0123456789abcdef (save failed)");
    EXPECT_TRUE(app->config.propagation_node.has_value());
}

// Choosing a node says what became of its save: a configuration file that was
// not read is left alone, and a Reticulum file not written is named.
TEST_F(Prop_Node, ChoosingANodeSaysWhatItsSaveLeftUnwritten) {
    const std::string big = "[client]\ndisplay_name = Kept\n";
    std::ofstream(app->config.config_path) << big;
    // A load_problem marks the config file as not read, so the save is skipped and the file must
    // still hold its old bytes exactly.
    app->config.load_problem = app->config.config_path + ": larger than 1 MiB, not read";
    type_hash("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(status(), "propagation node set 0123456789abcdef0123456789abcdef (not saved: the "
                        "config file was not read)");
    EXPECT_EQ(file_text(app->config.config_path), big);

    app->config.load_problem.clear();
    app->config.obfuscate_hops = true;
    app->config.rns_config = root + "/rns-dir";
    ASSERT_TRUE(std::filesystem::create_directory(app->config.rns_config));
    type_hash("00112233445566778899aabbccddeeff");
    // rfind with position 0 tests for a prefix: it returns 0 only when the status starts with the
    // given text.
    EXPECT_EQ(status().rfind("propagation node set 00112233445566778899aabbccddeeff; Reticulum "
                             "file not written: " +
                                 app->config.rns_config,
                             0),
              0u)
        << status();
    EXPECT_NE(file_text(app->config.config_path).find("00112233445566778899aabbccddeeff"),
              std::string::npos);
}

// Only a hash known as a propagation node, or not heard at all, becomes the
// node, typed or chosen from the list: an LXMF peer or a NomadNet node (hot
// or in the peer file) or the own address would take messages and lose them.
TEST_F(Prop_Node, AHashKnownAsSomethingElseIsRefused) {
    // Adds a directory entry whose hash is all n, of the given kind, last seen at 100, and returns
    // that hash.
    const auto peer = [&](uint8_t n, Peer_Kind kind) {
        Peer_Entry e;
        e.hash.fill(n);
        e.kind = kind;
        e.last_seen = 100;
        app->directory.entries.push_back(e);
        return e.hash;
    };
    const Hash bob = peer(1, Peer_Kind::Lxmf);
    const Hash node = peer(2, Peer_Kind::Node);
    const Hash pn = peer(3, Peer_Kind::Propagation);
    const Hash cold = peer(4, Peer_Kind::Lxmf);
    directory_bind_spill(app->directory, app->config);
    ASSERT_TRUE(directory_save_all(app->directory));
    // All four were saved to the peer file, then the last one (cold) is dropped from memory, so it
    // is known only through the file.
    app->directory.entries.pop_back();
    app->session.identity.hash.fill(7);
    // The own address is the delivery destination derived from the identity hash, not the identity
    // hash itself.
    const Hash own = delivery_destination_hash(app->session.identity.hash);
    Hash unheard{};
    unheard.fill(5);

    const std::string lxmf = "that is an LXMF peer, not a propagation node";
    const struct {
        const char* what;
        Hash hash;
        std::string status; // empty: taken
    } cases[] = {
        {"LXMF peer", bob, lxmf},
        {"NomadNet node", node, "that is a NomadNet node, not a propagation node"},
        {"LXMF peer in the peer file", cold, lxmf},
        {"own address", own, "that is your own address"},
        {"propagation node", pn, ""},
        {"never heard", unheard, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no node and no config file, so a refusal can be checked as leaving
        // the file empty.
        config_clear_propagation_node(app->config);
        std::remove(app->config.config_path.c_str());
        const std::string hex = hash_hex(c.hash);
        type_hash(hex);
        // A refused hash stays in the open line.
        EXPECT_EQ(app->prop_hash_mode, !c.status.empty());
        if (!c.status.empty()) {
            EXPECT_EQ(input_text(app->prop_hash_input), hex);
            EXPECT_EQ(status(), c.status);
            EXPECT_FALSE(app->config.propagation_node.has_value());
            EXPECT_EQ(file_text(app->config.config_path), "");
        } else {
            EXPECT_EQ(status(), "propagation node set " + hex);
            EXPECT_EQ(app->config.propagation_node, c.hash);
        }
        // Every status, taken or refused, must fit in 78 characters.
        EXPECT_LE(status().size(), 78u);
    }

    // The list's Enter goes through the same check.
    config_clear_propagation_node(app->config);
    app->net_view = Net_View::Propagation;
    refresh_network_list(*app, 0, 0);
    network_move(*app, 1, 10);
    // Enter on the selected row of the Propagation list must reach the same check and set pn, the
    // only propagation node in the directory.
    network_activate_selected(*app);
    EXPECT_EQ(app->config.propagation_node, pn);
}

TEST_F(Prop_Node, SyncRefusals) {
    // The checks come in order: offline first, then no chosen node, then the session's own state.
    sync_propagation_now(*app);
    EXPECT_EQ(status(), "offline");
    app->online = true;
    sync_propagation_now(*app);
    EXPECT_EQ(status(), "select a propagation node first (Enter in Propagation view)");
    // A session that is not open refuses; its sync line says why not.
    Hash node{};
    node.fill(9);
    config_set_propagation_node(app->config, node);
    sync_propagation_now(*app);
    // With a node chosen but the session not open, the status is the sync line itself, "Idle".
    EXPECT_EQ(status(), "Idle");
}

TEST_F(Prop_Node, DashboardStates) {
    // With no node chosen and an empty directory, the text rows are 0, 2, 3, 5 and 7, with blank
    // rows between them.
    EXPECT_EQ(dashboard()[0], " Prop node: none (select in Network > Propagation)");
    EXPECT_EQ(dashboard()[2], " No active propagation node");
    EXPECT_EQ(dashboard()[3], " Press Enter to enter a 32-hex hash");
    EXPECT_EQ(dashboard()[5], " Known propagation nodes");
    EXPECT_EQ(dashboard()[7], " No propagation nodes in directory");

    Peer_Entry pn;
    pn.hash.fill(0xab);
    pn.name = "propagation";
    pn.kind = Peer_Kind::Propagation;
    pn.hops = 2;
    pn.hops_known = true;
    // Seen one second before the wall clock, the row's age column reads "just now".
    pn.last_seen = wall_clock_seconds() - 1;
    app->directory.entries.push_back(pn);
    config_set_propagation_node(app->config, pn.hash);
    const std::string hex = hash_hex(pn.hash);

    struct Case {
        const char* what;
        Sync_Job job;
        std::vector<std::string> lines; // from row 2
    };
    Sync_Job running{};
    running.node = pn.hash;
    running.active = true;
    running.status_code = Sync_Request_Sent;
    running.status_text = "Request sent";
    // 42.5 s past the pinned clock; the Next line shows whole seconds, 42.
    running.overall_deadline = NOW_NS + 42'500'000'000;
    Sync_Job answered{};
    answered.node = pn.hash;
    answered.done = true;
    answered.status_code = Sync_Complete;
    answered.status_text = answered.result_text = "Sync complete";
    Sync_Job silent{};
    silent.node = pn.hash;
    silent.done = true;
    silent.status_code = Sync_Failed;
    silent.status_text = silent.result_text = "Sync request timeout";
    // A sync run with another node says nothing of this one.
    Sync_Job elsewhere = answered;
    elsewhere.node.fill(0xcd);
    Sync_Job running_elsewhere = running;
    running_elsewhere.node.fill(0xcd);
    const Case cases[] = {
        {"before any sync", Sync_Job{}, {" Sync: Idle", " Queue: 0"}},
        {"another node's result", elsewhere, {" Sync: Idle", " Queue: 0"}},
        {"another node's sync running", running_elsewhere, {" Sync: Idle", " Queue: 0"}},
        {"running", running, {" Sync: Request sent", " Next: 42s", " Queue: 0"}},
        {"answered", answered, {" Sync: Sync complete", " Last: Sync complete", " Queue: 0"}},
        {"silent",
         silent,
         {" Sync: Sync request timeout", " Last: Sync request timeout", " Queue: 0"}},
    };
    for (const Case& c : cases) {
        app->session.sync_job = c.job;
        const std::vector<std::string> lines = dashboard();
        EXPECT_EQ(lines[0], " Prop node: " + hex + "  propagation") << c.what;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[2 + i], c.lines[i]) << c.what;
        // The node table starts one blank row after the sync lines: for running, lines fill rows 2
        // to 4, row 5 is blank and the heading is row 6.
        const std::size_t table = 2 + c.lines.size() + 1;
        EXPECT_EQ(lines[table], " Known propagation nodes") << c.what;
        const std::string state = session_sync_status_line(app->session, &app->config);
        // At table + 2: "*" marks the chosen node, hops 2, age "just now", the sync state padded
        // to 15 columns, then queue 0.
        EXPECT_EQ(lines[table + 2],
                  " *" + hex + "    2  just now " + state +
                      std::string(state.size() < 15 ? 15 - state.size() : 0, ' ') + "     0")
            << c.what;
    }

    // A time that is no usable time shows "-".
    app->directory.entries[0].last_seen = std::numeric_limits<double>::quiet_NaN();
    app->session.sync_job = Sync_Job{};
    EXPECT_NE(propagation_table_row(*app, app->directory.entries[0]).find("    2         - Idle"),
              std::string::npos);
    // A last_seen of 1e300 also shows "-" rather than an age.
    app->directory.entries[0].last_seen = 1e300;
    EXPECT_NE(propagation_table_row(*app, app->directory.entries[0]).find("         - "),
              std::string::npos);
}

} // namespace
