// Another of the user's programs on the client's data directory takes a
// message for the user while the client runs: qel-listen --server, as the
// README serves the user's pages, or the daemon. The client, on a bus of its
// own, can learn of the message only through the conversation files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "support/outgoing_states.h"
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
    // The configuration file that makes the data directory a client's, as
    // the client writes it, and the config to save conversations with.
    Config client_directory() {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        config_write_if_missing(config);
        return config;
    }
    // qel-listen serving without end on the user's data directory.
    ::testing::AssertionResult start_listener() {
        listener = child_start(
            QEL_LISTEN_BIN, {"--server", "-t", "0", "--data-dir", data, "--rns-config", rns_config},
            env());
        if (child_wait_output(listener, "page server enabled\n", 10))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << listener.err;
    }
    std::string peer_delivery_hex() const { return hash_hex(delivery_destination_hash(peer.hash)); }

    // The user's conversation files as the client loads them.
    Conversations loaded() {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        Conversations conversations;
        conversations_init(conversations);
        conversations_load(conversations, config);
        config_destroy_strings(config);
        return conversations;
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
        std::vector<std::string> out;
        for (const auto& c : loaded().items)
            for (const auto& m : c.messages) out.push_back(m.content);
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
    ASSERT_TRUE(start_listener());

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

// The listener holds the user's directory by its own pid file as well: with
// the lock file deleted under it, every reset is still refused and deletes
// nothing, so no message it saves later brings old ones back. Once it has
// stopped its pid file is gone, and a reset runs.
TEST_F(Shared_Data_Dir, ResetsAreRefusedBesideAListenerWhoseLockFileWasDeleted) {
    Config config = client_directory();
    Conversations conversations;
    conversations_init(conversations);
    Stored_Message earlier;
    earlier.content = "kept through the resets";
    earlier.timestamp = wall_clock_seconds();
    Hash friend_hash;
    friend_hash.fill(0x11);
    ASSERT_TRUE(conversations_add_and_save(conversations, config, friend_hash, earlier, "Friend"));
    conversations_destroy(conversations);
    config_destroy_strings(config);
    const std::string config_text = file_text(data + "/config");
    const std::string identity_text = file_text(data + "/identity");

    ASSERT_TRUE(start_listener());
    ASSERT_TRUE(std::filesystem::remove(data + "/qel-tui.lock"));
    for (const char* reset : {"--reset-conversations", "--reset-identity", "--reset-config"}) {
        SCOPED_TRACE(reset);
        Child run = child_start(QEL_TUI_BIN, {"--data-dir", data, reset}, env());
        const Child_Result r = child_finish(run, 20);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qel-tui: " + data + " is in use by qel-listen (pid " +
                             std::to_string(listener.pid) +
                             "); stop it first, nothing was reset\n");
    }
    peer_sends("after the refused resets");
    EXPECT_TRUE(wait_until([&] { return stored().size() == 2; }));

    kill(listener.pid, SIGTERM);
    const Child_Result stopped = child_finish(listener, 10);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_TRUE(stopped.out.ends_with("ok\n")) << stopped.out;
    EXPECT_FALSE(std::filesystem::exists(data + "/qel-listen.pid"));
    std::vector<std::string> kept = stored();
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept,
              (std::vector<std::string>{"after the refused resets", "kept through the resets"}));
    EXPECT_EQ(file_text(data + "/config"), config_text);
    EXPECT_EQ(file_text(data + "/identity"), identity_text);

    Child reset = child_start(QEL_TUI_BIN, {"--data-dir", data, "--reset-conversations"}, env());
    EXPECT_EQ(child_finish(reset, 20).status, 0);
    EXPECT_TRUE(stored().empty());
}

// A stop signal ends the listener as its time limit would: one last save of
// the message it could not write (something other than a file stood at the
// conversation's path, named as such), then a line for each conversation still
// not on disk and status 1, or "ok" when the last save wrote it.
TEST_F(Shared_Data_Dir, AStoppedListenerSavesOnceMoreAndSaysWhatIsLost) {
    Config config = client_directory();
    config_destroy_strings(config);
    const std::string file = data + "/conversations/" + peer_delivery_hex() + "/messages.msgpack";
    const struct {
        int signal;
        const char* name;
        bool fifo;
        bool cleared_before_stop;
    } cases[] = {{SIGTERM, "SIGTERM", false, false}, {SIGINT, "SIGINT", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data + "/conversations");
        std::filesystem::create_directories(c.fifo ? std::filesystem::path(file).parent_path()
                                                   : std::filesystem::path(file));
        if (c.fifo) {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        }
        ASSERT_TRUE(start_listener());
        const std::string content = std::string("held through ") + c.name;
        peer_sends(content);
        EXPECT_TRUE(child_wait_error(listener, ": not a regular file\n", 10)) << listener.err;
        if (c.cleared_before_stop) std::filesystem::remove(file);

        kill(listener.pid, c.signal);
        const Child_Result r = child_finish(listener, 10);
        EXPECT_EQ(r.signal, 0);
        EXPECT_NE(r.out.find("--- final ---\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("served    0\n"), std::string::npos) << r.out;
        // After the line the session printed when the save first failed.
        const std::string lost =
            "\ncould not save conversation with " + peer_delivery_hex() + ": not a regular file\n";
        if (c.cleared_before_stop) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out.ends_with("ok\n")) << r.out;
            EXPECT_EQ(r.err.find(lost), std::string::npos) << r.err;
            EXPECT_EQ(stored(), std::vector<std::string>{content});
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find("ok\n"), std::string::npos) << r.out;
            EXPECT_TRUE(r.err.ends_with(lost)) << r.err;
            EXPECT_TRUE(std::filesystem::is_directory(file));
        }
    }
}

// A reader that goes away ends the listener on a client's directory as a stop
// signal does, never by SIGPIPE: one last save writes the message an earlier
// save could not (a FIFO stood at its file), the pid file is removed, and the
// status is 1, as the output was lost.
TEST_F(Shared_Data_Dir, AListenerWhoseOutputClosesSavesOnceMoreAndEnds) {
    Config config = client_directory();
    config_destroy_strings(config);
    const std::string file = data + "/conversations/" + peer_delivery_hex() + "/messages.msgpack";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // Its time moves only when the test says: the loop does not retry the
    // save before the output fails.
    stop_clock(0);
    std::map<std::string, std::string> listen_env = env();
    listen_env["QEL_TEST_CLOCK"] = clock;
    listener = child_start(
        QEL_LISTEN_BIN, {"--server", "-t", "0", "--data-dir", data, "--rns-config", rns_config},
        listen_env);
    ASSERT_TRUE(child_wait_output(listener, "page server enabled\n", 10)) << listener.err;
    EXPECT_TRUE(std::filesystem::exists(data + "/qel-listen.pid"));
    peer_sends("held through a closed pipe");
    EXPECT_TRUE(child_wait_error(listener, ": not a regular file\n", 10)) << listener.err;
    std::filesystem::remove(file);

    close(listener.out_fd);
    listener.out_fd = -1;
    // The next summary, two seconds on, meets the closed pipe.
    stop_clock(3);
    const Child_Result r = child_finish(listener, 20);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("qel-listen: cannot write standard output: Broken pipe\n"))
        << r.err;
    EXPECT_EQ(stored(), std::vector<std::string>{"held through a closed pipe"});
    EXPECT_FALSE(std::filesystem::exists(data + "/qel-listen.pid"));
}

// The listener reads a conversation only when a message comes for it, and
// merges the message with the file as the client would: what the file held
// stays, in time order, once each, with the file's names and unread count.
TEST_F(Shared_Data_Dir, ListenerMergesAMessageIntoAConversationItHadNotRead) {
    Config config = client_directory();
    const Hash from = delivery_destination_hash(peer.hash);
    Conversations conversations;
    conversations_init(conversations);
    const double now = wall_clock_seconds();
    Stored_Message first, reply;
    first.id.fill(1);
    first.content = "two hours ago";
    first.timestamp = now - 7200;
    first.state = Message_State::Delivered;
    reply.id.fill(2);
    reply.direction = Message_Direction::Outgoing;
    reply.content = "an hour ago";
    reply.timestamp = now - 3600;
    reply.state = Message_State::Delivered;
    conversations_add_message(conversations, from, first, "Name In The File");
    conversations_add_message(conversations, from, reply, "Name In The File");
    conversations_set_custom_name(conversations, from, "Pal");
    ASSERT_TRUE(conversations_save_peer(conversations, config, from));
    conversations_destroy(conversations);
    config_destroy_strings(config);

    ASSERT_TRUE(start_listener());
    peer_sends("just now");
    EXPECT_TRUE(wait_until([&] { return stored().size() == 3; }));
    kill(listener.pid, SIGTERM);
    EXPECT_EQ(child_finish(listener, 10).status, 0);

    const Conversations on_disk = loaded();
    ASSERT_EQ(on_disk.items.size(), 1u);
    const Conversation& c = on_disk.items[0];
    EXPECT_EQ(stored(), (std::vector<std::string>{"two hours ago", "an hour ago", "just now"}));
    EXPECT_EQ(c.name, "Name In The File");
    EXPECT_EQ(c.custom_name, "Pal");
    EXPECT_EQ(c.unread, 2);
}

// A send that cannot claim its conversation (`sending` a file in the data
// directory) is refused at Enter with the reason, its words still in Compose,
// nothing stored. Claimed once it can be, its message stays sending while the
// listener saves a message into the same conversation, until its own end.
TEST_F(Shared_Data_Dir, ASendThatCannotBeClaimedIsRefusedAndAClaimedOneStaysSending) {
    const Hash to = delivery_destination_hash(peer.hash);
    std::ofstream(data + "/sending") << "not a folder";
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(client_shows("method: "));
    tmux_send_text(tmux, peer_delivery_hex());
    tmux_send_keys(tmux, {"Tab", "Tab"});
    tmux_send_text(tmux, "words on their way");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(client_shows("not sent: cannot write sending/: Not a directory"));
    EXPECT_TRUE(client_shows("words on their way"));
    EXPECT_TRUE(stored().empty());

    // The peer is on another bus: the send looks for a path until its step ends.
    std::filesystem::remove(data + "/sending");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(client_shows("sending (Direct)..."));
    ASSERT_EQ(outgoing_states_on_disk(data, to), std::vector<Message_State>{Message_State::Sending});
    ASSERT_TRUE(start_listener());
    peer_sends("meanwhile");
    ASSERT_TRUE(wait_until([&] { return stored().size() == 2; }));
    EXPECT_EQ(outgoing_states_on_disk(data, to), std::vector<Message_State>{Message_State::Sending});

    // Past the path step's 45 s.
    set_clock(50);
    EXPECT_TRUE(client_shows("path not found: message back in Compose"));
    EXPECT_TRUE(wait_until([&] {
        return outgoing_states_on_disk(data, to) ==
               std::vector<Message_State>{Message_State::Failed};
    }));
}

} // namespace
