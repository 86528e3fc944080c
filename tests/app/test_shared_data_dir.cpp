// Another of the user's programs on the client's data directory takes a
// message for the user while the client runs: qel-listen --server, as the
// README serves the user's pages, or the daemon. The client, on a bus of its
// own, can learn of the message only through the conversation files.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "cli/daemon.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/wall_clock.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/peer_file.h"
#include "support/child_process.h"
#include "support/client_root.h"
#include "support/known_peer.h"
#include "support/test_env.h"
#include "support/tmux_session.h"

namespace {

const std::string TOOLS = QEL_TEST_BIN_DIR;

class Shared_Data_Dir : public Client_Root_Test {
protected:
    void SetUp() override {
        // The detached daemon becomes our child again, so we see how it ends.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        Client_Root_Test::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(data);
        own = make_identity_file(data + "/identity");
        peer = make_identity_file(root + "/peer.identity");
        client_rns = root + "/client-rns.conf";
        write_bus_config(client_rns, root + "/client-bus");
    }
    void TearDown() override {
        tmux_kill(tmux);
        const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
        if (daemon.ok) stop_daemon(daemon.pid);
        if (child_running(listener)) kill(listener.pid, SIGTERM);
        if (listener.pid > 0) child_finish(listener, 5);
        Client_Root_Test::TearDown();
    }

    static int stop_daemon(pid_t pid) {
        kill(pid, SIGTERM);
        const int status = child_reap_adopted(pid, 20);
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The client on the Conversations tab, alone on its bus.
    ::testing::AssertionResult start_client() {
        Tmux_Spec spec = client_tmux_spec(data, 150, 30);
        spec.args.insert(spec.args.end(), {"-c", client_rns});
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        if (!tmux_wait_text(tmux, "online", 20000))
            return ::testing::AssertionFailure() << tmux_capture_text(tmux);
        tmux_send_keys(tmux, {"1"});
        return ::testing::AssertionSuccess();
    }
    // The peer sends one Direct message to the user and leaves; `extra` goes
    // after the content (a stamp cost, then options such as claim=HEX).
    void peer_sends(const std::string& content, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {rns_config, root + "/peer.identity", "send",
                                          hash_hex(delivery_destination_hash(own.hash)), "link",
                                          "", content};
        args.insert(args.end(), extra.begin(), extra.end());
        Child send = child_start(TOOLS + "/net_test_peer", args, env());
        EXPECT_EQ(child_finish(send, 30).status, 0);
    }
    ::testing::AssertionResult client_shows(const std::string& content) {
        // Within the few seconds the user can be asked to wait.
        if (tmux_wait_text(tmux, content, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not shown:\n" << tmux_capture_text(tmux);
    }
    void quit_client() {
        tmux_send_keys(tmux, {"C-q"});
        EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0));
    }
    // The contents kept in the user's conversation files.
    std::vector<std::string> stored() {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        Conversations conversations;
        conversations_init(conversations);
        conversations_load(conversations, config);
        std::vector<std::string> out;
        for (const auto& c : conversations.items)
            for (const auto& m : c.messages) out.push_back(m.content);
        conversations_destroy(conversations);
        config_destroy_strings(config);
        return out;
    }

    // Alice, whose key the peer file keeps for her conversation, and `others` peers
    // after her in the file (`cut` bytes taken off its end, as a crash may leave it).
    // The listener checks signatures against that file as the client and the daemon
    // do: a message forged in Alice's name is refused and not stored with her
    // messages, and the file is only read. What the listener said on standard error
    // before it was stopped is in `said`.
    ::testing::AssertionResult listener_refuses_forgery_in_alices_name(std::size_t others,
                                                                         std::size_t cut,
                                                                         std::string& said) {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        config_write_if_missing(config);
        const Lxmf_Identity alice = make_identity_file(root + "/alice.identity");
        std::vector<Peer_Entry> peers = {known_peer(alice, "Alice")};
        const Hash alice_hash = peers[0].hash;
        for (std::size_t i = 0; i < others; ++i) {
            peers.push_back(peers[0]);
            peers.back().hash.fill(static_cast<uint8_t>(0x61 + i));
            peers.back().name = "other";
        }
        const std::string file_path = data + "/peers.msgpack";
        const std::vector<uint8_t> whole = peers_encode(peers);
        std::ofstream(file_path, std::ios::binary)
            << std::string(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        Conversations conversations;
        conversations_init(conversations);
        Stored_Message earlier;
        earlier.content = "earlier from Alice";
        earlier.timestamp = wall_clock_seconds();
        earlier.verified = true;
        const bool added =
            conversations_add_and_save(conversations, config, alice_hash, earlier, "Alice");
        conversations_destroy(conversations);
        config_destroy_strings(config);
        if (!added) return ::testing::AssertionFailure() << "Alice's conversation not saved";
        const std::string peer_file = file_text(file_path);

        listener = child_start(QEL_LISTEN_BIN, {"--server", "-t", "0", "--data-dir", data,
                                                  "--rns-config", rns_config},
                                 env());
        if (!child_wait_output(listener, "page server enabled\n", 10))
            return ::testing::AssertionFailure() << listener.err;
        // Signed by the peer's identity, not Alice's.
        peer_sends("forged in Alice's name", {"0", "claim=" + hash_hex(alice_hash)});
        const bool refused =
            child_wait_error(listener, "session error: signature rejected\n", 10);
        kill(listener.pid, SIGTERM);
        said = child_finish(listener, 10).err;
        if (!refused) return ::testing::AssertionFailure() << "not refused:\n" << said;
        if (stored() != std::vector<std::string>{"earlier from Alice"})
            return ::testing::AssertionFailure() << "the forgery was stored";
        if (file_text(file_path) != peer_file)
            return ::testing::AssertionFailure() << "the peer file was written";
        for (const auto& e : std::filesystem::directory_iterator(data))
            if (e.path().filename().string().starts_with("peers.msgpack."))
                return ::testing::AssertionFailure() << "the listener wrote " << e.path();
        return ::testing::AssertionSuccess();
    }

    Lxmf_Identity own{}, peer{};
    std::string client_rns;
    Tmux_Session tmux;
    Child listener;
};

TEST_F(Shared_Data_Dir, ListenerServingTheUsersPagesKeepsTheUsersMessages) {
    ASSERT_TRUE(start_client());
    listener = child_start(QEL_LISTEN_BIN,
                           {"--server", "-t", "0", "--data-dir", data, "--rns-config", rns_config},
                           env());
    ASSERT_TRUE(child_wait_output(listener, "page server enabled\n", 10)) << listener.err;

    peer_sends("hello through the listener");
    EXPECT_TRUE(client_shows("hello through the listener"));

    quit_client();
    // The listener writes the user's conversations: a reset waits for it,
    // and says that it is the listener that runs.
    Child reset = child_start(QEL_TUI_BIN, {"--data-dir", data, "--reset-conversations"}, env());
    const Child_Result refused = child_finish(reset, 20);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qel-tui: " + data + " is in use by qel-listen (pid " +
                               std::to_string(listener.pid) + "); stop it first, nothing was reset\n");
    kill(listener.pid, SIGTERM);
    child_finish(listener, 10);
    EXPECT_EQ(stored(), std::vector<std::string>{"hello through the listener"});
}

TEST_F(Shared_Data_Dir, DaemonBesideTheClientShowsItsMessagesThere) {
    ASSERT_TRUE(start_client());
    Child start = child_start(QEL_TUI_BIN, {"--daemon", "--data-dir", data, "-c", rns_config}, env());
    ASSERT_EQ(child_finish(start, 20).status, 0);
    ASSERT_TRUE(wait_until(
        [&] { return file_text(data + "/daemon.log").find("\nonline\n") != std::string::npos; }))
        << file_text(data + "/daemon.log");

    peer_sends("hello through the daemon");
    EXPECT_TRUE(client_shows("hello through the daemon"));

    const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
    ASSERT_TRUE(daemon.ok);
    EXPECT_EQ(stop_daemon(daemon.pid), 0);
    quit_client();
    EXPECT_EQ(stored(), std::vector<std::string>{"hello through the daemon"});
}

TEST_F(Shared_Data_Dir, ListenerRefusesAForgeryUnderAPeerOfThePeerFile) {
    std::string said;
    EXPECT_TRUE(listener_refuses_forgery_in_alices_name(0, 0, said));
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
}

// A peer file that lost its end (as the daemon that wrote it was stopped) keeps
// the peers before the damage for the listener as for the daemon, and the
// listener says so; setting the file aside is left to the client and the daemon.
TEST_F(Shared_Data_Dir, ListenerKeepsTheWholePeersOfADamagedPeerFile) {
    std::string said;
    EXPECT_TRUE(listener_refuses_forgery_in_alices_name(5, 3, said));
    EXPECT_NE(said.find("qel-listen: peers.msgpack was damaged: 5 peers kept, the file left "
                        "as it is\n"),
              std::string::npos)
        << said;
}

} // namespace
