// qel-tui --daemon as a real detached process on a fresh bus: header, pid
// file, log lines, a message from a peer stored, and the orderly stop.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/daemon.h"
#include "cli/daemon.h"
#include "cli/version.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/wall_clock.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/peer_file.h"
#include "support/bus_lock.h"
#include "support/child_process.h"
#include "support/client_root.h"
#include "support/key_file_records.h"
#include "support/known_peer.h"
#include "support/odd_file.h"
#include "support/test_env.h"

namespace {

const std::string TOOLS = QEL_TEST_BIN_DIR;

class Daemon_Run : public Client_Root_Test {
protected:
    void SetUp() override {
        // Detached daemons become our children again, so we see how they end.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        Client_Root_Test::SetUp();
    }
    void TearDown() override {
        const Pid_Read left = daemon_read_pid(pid_path());
        if (left.ok) stop(left.pid);
        Client_Root_Test::TearDown();
    }

    std::string pid_path() const { return data + "/qel-tui.pid"; }
    std::string log() const { return file_text(data + "/daemon.log"); }

    Child_Result start(std::map<std::string, std::string> env = {}, unsigned user = 0) {
        env["HOME"] = root + "/home";
        env.try_emplace("QEL_RNS_CONFIG", rns_config);
        Child child = child_start(QEL_TUI_BIN, {"--daemon", "--data-dir", data}, env, user);
        return child_finish(child, 20);
    }
    pid_t running_pid() {
        pid_t pid = 0;
        wait_until([&] {
            const Pid_Read r = daemon_read_pid(pid_path());
            pid = r.pid;
            return r.ok;
        });
        return pid;
    }
    bool log_has(const std::string& text) {
        return wait_until([&] { return log().find(text) != std::string::npos; });
    }
    // SIGTERM, then the daemon's exit status (-1 when it did not exit).
    static int stop(pid_t pid) {
        kill(pid, SIGTERM);
        const int status = child_reap_adopted(pid, 20);
        if (status < 0 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // The daemon's own delivery hash, from its online line.
    std::string delivery_hex() {
        const std::string marker = "qel-tui daemon online delivery=";
        const std::string text = log();
        const std::size_t at = text.find(marker);
        return at == std::string::npos ? "" : text.substr(at + marker.size(), 32);
    }
    // How many times the log holds the text.
    std::size_t log_count(const std::string& text) {
        const std::string all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    std::map<std::string, std::string> tool_env() const { return {{"HOME", root + "/home"}}; }
    // One message to the daemon from the identity; `extra` as net_test_peer takes it.
    // `bus` names the Reticulum configuration to send on; this root's by default.
    void send_to(const std::string& delivery, const std::string& identity, const std::string& text,
                 const std::vector<std::string>& extra = {}, const std::string& bus = "") {
        std::vector<std::string> args = {
            bus.empty() ? rns_config : bus, identity, "send", delivery, "link", "", text};
        args.insert(args.end(), extra.begin(), extra.end());
        Child sender = child_start(TOOLS + "/net_test_peer", args, tool_env());
        EXPECT_EQ(child_finish(sender, 60).status, 0) << text;
    }
    // A message in the peer's name, signed by another identity.
    void forge_to(const std::string& delivery, const std::string& peer_hex,
                  const std::string& text) {
        Lxmf_Identity mallory{};
        ASSERT_TRUE(identity_generate(mallory));
        ASSERT_TRUE(identity_save_file(mallory, root + "/mallory.identity"));
        send_to(delivery, root + "/mallory.identity", text, {"0", "claim=" + peer_hex});
    }
    // Announcers stay on the bus to greet nodes that start later; `leave` ends one.
    Child announce(const std::string& dir, const std::vector<std::string>& peers) {
        std::filesystem::create_directories(dir);
        std::vector<std::string> args = {rns_config, dir, "300"};
        args.insert(args.end(), peers.begin(), peers.end());
        Child announcer = child_start(TOOLS + "/listen_announcer", args, tool_env());
        EXPECT_TRUE(child_wait_output(announcer, "ready\n", 120)) << announcer.err;
        return announcer;
    }
    static void leave(Child& announcer) {
        kill(announcer.pid, SIGTERM);
        child_finish(announcer, 20);
    }
    std::vector<Peer_Entry> file_peers() const {
        return peers_spill_load_all(data + "/peers.msgpack");
    }
    // 2,047 peers as an earlier run leaves them in the file, heard after now:
    // with Pat the file is full, so each peer heard live pushes one out. A few
    // live announces are then enough, and each is a rewrite of the whole file.
    static std::vector<Peer_Entry> earlier_crowd() {
        std::vector<Peer_Entry> heard;
        const double later = wall_clock_seconds();
        for (uint32_t i = 0; i + 1 < PEER_SPILL_LIMIT; ++i) {
            Peer_Entry p;
            p.hash.fill(0x70);
            p.hash[14] = static_cast<uint8_t>(i >> 8);
            p.hash[15] = static_cast<uint8_t>(i);
            p.name = "earlier crowd";
            p.last_seen = later + i * 1e-3;
            heard.push_back(p);
        }
        return heard;
    }
    // `count` new identities announce, until the last of them is in the peer file.
    void crowd_announces(int count) {
        std::vector<std::string> peers;
        for (int i = 0; i < count; ++i) peers.insert(peers.end(), {"lxmf", "c", "-"});
        Child crowd = announce(root + "/crowd", peers);
        Hash last{};
        if (!hex_to_hash(crowd.out.substr(33 * (count - 1), 32), last)) {
            ADD_FAILURE() << "no hash for the last announce: " << crowd.out;
            leave(crowd);
            return;
        }
        EXPECT_TRUE(wait_until([&] {
            for (const Peer_Entry& p : file_peers())
                if (p.hash == last) return true;
            return false;
        })) << "the last announce did not reach the peer file";
        leave(crowd);
    }
    // Waits until the peer file holds the destination (hex) an announce brought.
    bool peer_file_gets(const std::string& destination_hex) const {
        Hash heard{};
        return hex_to_hash(destination_hex, heard) && wait_until([&] {
                   for (const Peer_Entry& p : file_peers())
                       if (p.hash == heard) return true;
                   return false;
               });
    }
    bool file_has_key(const Hash& peer) const {
        for (const Peer_Entry& p : file_peers())
            if (p.hash == peer && p.key) return true;
        return false;
    }
    // Starts the daemon and waits for it online; its pid, and its delivery hash in hex.
    pid_t start_online(std::string& delivery, std::map<std::string, std::string> env = {}) {
        EXPECT_EQ(start(std::move(env)).status, 0);
        const pid_t pid = running_pid();
        EXPECT_TRUE(log_has("\nonline\n")) << log();
        delivery = delivery_hex();
        return pid;
    }
    struct Pat_Run {
        pid_t pid = 0;
        std::string delivery; // the daemon's, in hex
        std::string pat_hex;
        Hash pat{};
    };
    // The daemon started (and `heard_before` others heard); Pat announces, so that
    // its key reaches the peer file, leaves the bus and sends one message "really
    // from the peer": a peer the user has a conversation with. Pat's identity is
    // root/peer/identity0. `env` is the daemon's, as for `start`.
    Pat_Run start_and_hear_pat(int heard_before = 0, std::map<std::string, std::string> env = {}) {
        Pat_Run run;
        run.pid = start_online(run.delivery, std::move(env));
        hear_pat(run, heard_before);
        send_to(run.delivery, root + "/peer/identity0", "really from the peer");
        EXPECT_TRUE(log_has("message received from " + run.pat_hex + "\n")) << log();
        return run;
    }
    // `heard_before` others and then Pat announce to whoever runs on the data
    // directory, until Pat's key is in the peer file; Pat then leaves the bus.
    void hear_pat(Pat_Run& run, int heard_before) {
        if (heard_before > 0) crowd_announces(heard_before);
        Child peer = announce(root + "/peer", {"lxmf", "Pat", "-"});
        run.pat_hex = peer.out.substr(0, 32);
        EXPECT_TRUE(hex_to_hash(run.pat_hex, run.pat)) << peer.out;
        EXPECT_TRUE(wait_until([&] { return file_has_key(run.pat); }))
            << "the announced key is not in the peer file";
        leave(peer);
    }
    // The delivery hash of the identity on the data directory, in hex.
    std::string own_delivery_hex() const {
        Lxmf_Identity own{};
        if (!identity_load_file(data + "/identity", own)) return "";
        return hash_hex(delivery_destination_hash(own.hash));
    }
    // The conversations stored with Pat: `texts` of Pat's, verified.
    bool pat_stored(const Pat_Run& run, const std::vector<std::string>& texts) {
        return wait_until([&] {
            Config config = config_default();
            config_apply_cli_overrides(config, data, "", rns_config);
            Conversations stored;
            conversations_init(stored);
            conversations_load(stored, config);
            std::vector<std::string> found;
            for (const Conversation& c : stored.items)
                for (const Stored_Message& m : c.messages)
                    if (c.peer_hash == run.pat && m.verified) found.push_back(m.content);
            conversations_destroy(stored);
            config_destroy_strings(config);
            return found == texts;
        });
    }
    // The peer file cut by its last 3 bytes, the daemon started (its `starts`th
    // start): the log says how many peers were kept, and a message forged in
    // Pat's name is refused, leaving Pat's one real message.
    void cut_and_forge(const Pat_Run& run, std::size_t starts, std::size_t kept) {
        const std::string whole = file_text(data + "/peers.msgpack");
        std::ofstream(data + "/peers.msgpack", std::ios::binary | std::ios::trunc)
            << whole.substr(0, whole.size() - 3);
        ASSERT_EQ(start().status, 0);
        const pid_t pid = running_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_until([&] { return log_count("\nonline\n") == starts; })) << log();
        EXPECT_NE(log().find("qel-tui daemon: peers.msgpack was damaged: " + std::to_string(kept) +
                             " peers kept"),
                  std::string::npos)
            << log();
        forge_to(run.delivery, run.pat_hex, "forged in the peer's name");
        EXPECT_TRUE(log_has("error signature rejected\n")) << log();
        EXPECT_EQ(stop(pid), 0);
        EXPECT_EQ(stored_texts(run.pat), (std::vector<std::string>{"really from the peer"}));
    }
    // Every stored message's text, checking that each is verified and from `from`.
    std::vector<std::string> stored_texts(const Hash& from) {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        Conversations stored;
        conversations_init(stored);
        EXPECT_TRUE(conversations_load(stored, config));
        std::vector<std::string> texts;
        for (const Conversation& c : stored.items) {
            for (const Stored_Message& m : c.messages) {
                texts.push_back(m.content);
                EXPECT_TRUE(m.verified) << m.content;
                EXPECT_EQ(c.peer_hash, from) << m.content;
            }
        }
        conversations_destroy(stored);
        config_destroy_strings(config);
        return texts;
    }
};

TEST_F(Daemon_Run, ReceivesAMessageAndStopsInOrder) {
    const Child_Result started = start();
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.out, "qel-tui " + version_long() + " daemon\n" + "pid file  " + pid_path() +
                               "\nlog file  " + data + "/daemon.log\nidentity  " + data +
                               "/identity\ndetaching...\n");
    EXPECT_EQ(started.err, "");
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("\nonline\n")) << log();
    const std::string delivery = delivery_hex();
    ASSERT_EQ(delivery.size(), 32u) << log();

    // A second start while it runs: refused on the terminal, nothing touched.
    const std::string log_before = log();
    const Child_Result second = start();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "qel-tui: daemon already running (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(file_text(pid_path()), std::to_string(pid) + "\n");
    EXPECT_EQ(log(), log_before);

    // A peer on the same bus sends one message.
    Lxmf_Identity peer{};
    ASSERT_TRUE(identity_generate(peer));
    ASSERT_TRUE(identity_save_file(peer, root + "/peer.identity"));
    Child send = child_start(TOOLS + "/net_test_peer",
                             {rns_config, root + "/peer.identity", "send", delivery, "link",
                              "hello title", "hello from the peer"},
                             {{"HOME", root + "/home"}});
    EXPECT_EQ(child_finish(send, 30).status, 0);
    const std::string from = hash_hex(delivery_destination_hash(peer.hash));
    ASSERT_TRUE(log_has("message received from " + from + "\n")) << log();
    // Stored on arrival, before any periodic save.
    Config config = config_default();
    config_apply_cli_overrides(config, data, "", rns_config);
    {
        Conversations stored;
        conversations_init(stored);
        ASSERT_TRUE(conversations_load(stored, config));
        ASSERT_EQ(stored.items.size(), 1u);
        ASSERT_EQ(stored.items[0].messages.size(), 1u);
        EXPECT_EQ(stored.items[0].messages[0].content, "hello from the peer");
        conversations_destroy(stored);
    }
    config_destroy_strings(config);

    EXPECT_EQ(stop(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(pid_path()));
    const std::string text = log();
    EXPECT_EQ(text.substr(text.size() - 24), "qel-tui daemon stopping\n");
    EXPECT_TRUE(std::filesystem::exists(data + "/peers.msgpack"));
}

// SIGTERM while another program of the user holds the bus's lock and does not write (`flock BUSDIR
// sleep 300`, also with its `sleep` stopped, or a shell under `flock` looping on short sleeps),
// with a key heard that waits for the lock: the daemon ends long before the holder lets go, and
// librns.log says how many keys were not written.
TEST_F(Daemon_Run, ASigtermBehindABusLockHolderThatDoesNotWriteEndsAndSaysTheKeysNotWritten) {
    int run = 0;
    for (const Bus_Lock_Holder how : {Bus_Lock_Holder::Sleeps, Bus_Lock_Holder::Stopped_Child,
                                      Bus_Lock_Holder::Loops_On_Sleep_0_3}) {
        SCOPED_TRACE(bus_lock_holder_name(how));
        std::filesystem::remove(data + "/librns.log");
        Bus_Lock lock;
        ASSERT_TRUE(bus_lock_take(lock, root + "/bus", how));
        std::string delivery;
        const pid_t pid = start_online(delivery);
        Child peer = announce(root + "/peer" + std::to_string(++run), {"lxmf", "Heard", "-"});
        EXPECT_TRUE(peer_file_gets(peer.out.substr(0, 32)))
            << "the announce did not reach the peer file";
        EXPECT_EQ(stop(pid), 0);
        leave(peer);
        const std::string said = "1 heard keys not written to the keys file in " + root + "/bus\n";
        EXPECT_NE(file_text(data + "/librns.log").find(said), std::string::npos)
            << file_text(data + "/librns.log");
    }
}

// SIGTERM while the bus's lock is held by `flock BUSDIR COMMAND` whose command works 0.1 s and
// sleeps 0.9 s in turns, with a key heard that waits for the lock: the daemon waits until the
// command ends and writes the key.
TEST_F(Daemon_Run, ASigtermBehindAHolderWorkingInTurnsWaitsAndWritesTheHeardKey) {
    Bus_Lock lock;
    ASSERT_TRUE(bus_lock_take(lock, root + "/bus", Bus_Lock_Holder::Works_In_Turns));
    std::string delivery;
    const pid_t pid = start_online(delivery);
    Child peer = announce(root + "/peer", {"lxmf", "Heard", "-"});
    const std::string heard = peer.out.substr(0, 32);
    EXPECT_TRUE(peer_file_gets(heard)) << "the announce did not reach the peer file";
    EXPECT_EQ(stop(pid), 0);
    leave(peer);
    EXPECT_EQ(file_text(data + "/librns.log").find("not written"), std::string::npos)
        << file_text(data + "/librns.log");
    EXPECT_EQ(key_file_records_for(root + "/bus/keys", heard), 1);
}

TEST_F(Daemon_Run, PeriodicSaveFollowsTheTestClock) {
    const std::string clock = root + "/clock";
    std::ofstream(clock) << "0\n";
    EXPECT_EQ(start({{"QEL_TEST_CLOCK", clock}}).status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("\nonline\n")) << log();
    EXPECT_FALSE(std::filesystem::exists(data + "/peers.msgpack"));

    // Thirty seconds on the daemon's clock, none on the wall's.
    std::ofstream(clock) << DAEMON_SAVE_INTERVAL_NS << "\n";
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(data + "/peers.msgpack"); }));
    EXPECT_EQ(stop(pid), 0);
}

// The first screen row whose left part (the conversation list) names the text.
int list_row_of(const std::string& screen, const std::string& text) {
    std::istringstream lines(screen);
    std::string line;
    for (int row = 0; std::getline(lines, line); ++row)
        if (line.substr(0, 40).find(text) != std::string::npos) return row;
    return -1;
}

TEST_F(Daemon_Run, AFutureDatedConversationStaysBelowNewerOnesAcrossRestarts) {
    // A sender's clock far ahead: its conversation is placed by when its file
    // was written, two days ago, below one of an hour ago. Neither changes
    // after that, so neither the client nor the daemon may rewrite them.
    Config config = config_default();
    config_apply_cli_overrides(config, data, "", rns_config);
    Conversations seed;
    conversations_init(seed);
    const double now = wall_clock_seconds();
    const struct {
        uint8_t byte;
        const char* name;
        double time;
    } peers[] = {{0x51, "Farfuture", 2e11}, {0x52, "Recent", now - 3600}};
    for (const auto& p : peers) {
        Hash from{};
        from.fill(p.byte);
        Stored_Message m;
        m.id.fill(p.byte);
        m.content = "hello";
        m.timestamp = p.time;
        m.state = Message_State::Read;
        conversations_add_message(seed, from, m, p.name);
        conversations_mark_read(seed, from);
        ASSERT_TRUE(conversations_save_peer(seed, config, from));
    }
    conversations_destroy(seed);
    Hash far{};
    far.fill(0x51);
    const std::string far_file =
        conversations_dir(config) + "/" + hash_hex(far) + "/messages.msgpack";
    config_destroy_strings(config);
    const time_t two_days_ago = static_cast<time_t>(now) - 2 * 86400;
    const timespec written[2] = {{two_days_ago, 0}, {two_days_ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, far_file.c_str(), written, 0), 0);

    int64_t clock_s = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Tmux_Session tmux;
        ASSERT_TRUE(tmux_start(tmux, client_tmux_spec(data, 100, 24)));
        tmux_send_keys(tmux, {"1"});
        ASSERT_TRUE(tmux_wait_text(tmux, "Farfuture")) << tmux_capture_text(tmux);
        const std::string screen = tmux_capture_text(tmux);
        const int recent = list_row_of(screen, "Recent");
        ASSERT_GE(recent, 0) << screen;
        EXPECT_LT(recent, list_row_of(screen, "Farfuture")) << screen;
        tmux_send_keys(tmux, {"C-q"});
        ASSERT_EQ(tmux_wait_exit(tmux), std::optional<int>(0));
        if (round == 2) break;

        // The daemon on the same data directory, through a periodic save and its stop.
        const auto onlines = [&] {
            const std::string text = log();
            std::size_t n = 0;
            for (std::size_t at = text.find("\nonline\n"); at != std::string::npos;
                 at = text.find("\nonline\n", at + 1))
                n++;
            return n;
        };
        const std::size_t online_before = onlines();
        ASSERT_EQ(start({{"QEL_TEST_CLOCK", clock}}).status, 0);
        const pid_t pid = running_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_until([&] { return onlines() > online_before; })) << log();
        std::filesystem::remove(data + "/peers.msgpack");
        clock_s += DAEMON_SAVE_INTERVAL_NS / 1'000'000'000 + 1;
        set_clock(clock_s);
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(data + "/peers.msgpack"); }));
        EXPECT_EQ(stop(pid), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(far_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, two_days_ago);
}

// The daemon runs all along; the client on the same data directory sends a
// message to a peer and quits, then the peer's answer reaches the daemon, and
// so on: the conversation file holds them in the order they came.
TEST_F(Daemon_Run, MessagesTakenInTurnWithTheClientStayInTimeOrder) {
    ASSERT_EQ(start().status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("\nonline\n")) << log();
    const std::string delivery = delivery_hex();
    ASSERT_EQ(delivery.size(), 32u) << log();
    Lxmf_Identity peer{};
    ASSERT_TRUE(identity_generate(peer));
    ASSERT_TRUE(identity_save_file(peer, root + "/peer.identity"));
    const std::string peer_hex = hash_hex(delivery_destination_hash(peer.hash));
    Config config = config_default();
    config_apply_cli_overrides(config, data, "", rns_config);
    const auto on_disk = [&] {
        std::vector<std::string> texts;
        Conversations stored;
        conversations_init(stored);
        conversations_load(stored, config);
        for (const Conversation& c : stored.items)
            for (const Stored_Message& m : c.messages) texts.push_back(m.content);
        conversations_destroy(stored);
        return texts;
    };

    std::vector<std::string> taken;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::string mine = "from the client " + std::to_string(round);
        Tmux_Session tmux;
        ASSERT_TRUE(tmux_start(tmux, client_tmux_spec(data, 100, 24)));
        tmux_send_keys(tmux, {"5"});
        ASSERT_TRUE(tmux_wait_text(tmux, "method: ")) << tmux_capture_text(tmux);
        tmux_send_text(tmux, peer_hex);
        tmux_send_keys(tmux, {"Tab", "Tab"});
        tmux_send_text(tmux, mine);
        tmux_send_keys(tmux, {"Enter"});
        taken.push_back(mine);
        EXPECT_TRUE(wait_until([&] { return on_disk().size() == taken.size(); }));
        // Not sent yet (the peer is not up): the send on its way, or its
        // words given back, hold the first Ctrl+Q.
        tmux_send_keys(tmux, {"C-q"});
        EXPECT_TRUE(tmux_wait_text(tmux, "Ctrl+Q again quits")) << tmux_capture_text(tmux);
        tmux_send_keys(tmux, {"C-q"});
        ASSERT_EQ(tmux_wait_exit(tmux), std::optional<int>(0));

        const std::string theirs = "from the peer " + std::to_string(round);
        Child send =
            child_start(TOOLS + "/net_test_peer",
                        {rns_config, root + "/peer.identity", "send", delivery, "link", "", theirs},
                        {{"HOME", root + "/home"}});
        ASSERT_EQ(child_finish(send, 30).status, 0);
        taken.push_back(theirs);
        EXPECT_TRUE(wait_until([&] { return on_disk().size() == taken.size(); }));
        EXPECT_EQ(on_disk(), taken);
    }
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(on_disk(), taken);
    config_destroy_strings(config);
}

TEST_F(Daemon_Run, FullLogIsRotated) {
    std::filesystem::create_directories(data);
    const std::string old_lines = std::string(DAEMON_LOG_MAX_BYTES - 1, 'x') + "\n";
    std::ofstream(data + "/daemon.log", std::ios::binary) << old_lines;
    std::ofstream(data + "/daemon.log.1") << "oldest\n";
    ASSERT_EQ(start().status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("\nonline\n"));
    // The full log moved aside whole; its lines go on in a new one.
    EXPECT_EQ(file_text(data + "/daemon.log.1"), old_lines);
    EXPECT_TRUE(log().starts_with("qel-tui daemon online delivery=")) << log().substr(0, 80);
    EXPECT_EQ(stop(pid), 0);
    EXPECT_TRUE(log().ends_with("qel-tui daemon stopping\n"));
}

TEST_F(Daemon_Run, StalePidFileIsReplacedAndAnEarlyStopIsOrderly) {
    std::filesystem::create_directories(data);
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // A dead pid, and one a live process took over after a kill -9 or a
    // reboot: neither holds the pid file's lock.
    for (pid_t stale : {dead, getpid()}) {
        std::ofstream(pid_path()) << stale << "\n";
        ASSERT_EQ(start().status, 0) << stale;
        // Stopped as soon as its pid file names it.
        pid_t pid = 0;
        ASSERT_TRUE(wait_until([&] {
            const Pid_Read r = daemon_read_pid(pid_path());
            pid = r.pid;
            return r.ok && r.pid != stale;
        }));
        EXPECT_EQ(stop(pid), 0);
        EXPECT_FALSE(std::filesystem::exists(pid_path()));
        EXPECT_NE(log().find("qel-tui daemon stopping\n"), std::string::npos);
    }
}

TEST_F(Daemon_Run, ResetsAreRefusedWhileItRuns) {
    ASSERT_EQ(start().status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("qel-tui daemon online")) << log();
    std::filesystem::create_directories(data + "/conversations");
    std::ofstream(data + "/conversations/keep") << "x";

    const std::map<std::string, std::string> env = {{"HOME", root + "/home"},
                                                    {"QEL_RNS_CONFIG", rns_config}};
    for (const char* reset : {"--reset-conversations", "--reset-identity", "--reset-config"}) {
        Child refused = child_start(QEL_TUI_BIN, {"--data-dir", data, reset}, env);
        const Child_Result r = child_finish(refused, 20);
        EXPECT_EQ(r.status, 1) << reset;
        EXPECT_EQ(r.out, "") << reset;
        EXPECT_EQ(r.err, "qel-tui: " + data + " is in use by qel-tui (pid " + std::to_string(pid) +
                             "); stop it first, nothing was reset\n")
            << reset;
    }
    EXPECT_TRUE(std::filesystem::exists(data + "/conversations/keep"));
    EXPECT_TRUE(std::filesystem::exists(data + "/identity"));

    // With the lock file removed under it, the lock of its pid file still tells.
    std::filesystem::remove(data + "/qel-tui.lock");
    Child unlocked = child_start(QEL_TUI_BIN, {"--data-dir", data, "--reset-conversations"}, env);
    const Child_Result refused = child_finish(unlocked, 20);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qel-tui: " + data + " is in use by qel-tui (pid " +
                               std::to_string(pid) + "); stop it first, nothing was reset\n");
    EXPECT_TRUE(std::filesystem::exists(data + "/conversations/keep"));

    // Once it has stopped, the same reset runs.
    EXPECT_EQ(stop(pid), 0);
    Child reset = child_start(QEL_TUI_BIN, {"--data-dir", data, "--reset-conversations"}, env);
    const Child_Result r = child_finish(reset, 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "conversations reset\n");
    EXPECT_FALSE(std::filesystem::exists(data + "/conversations"));
}

// A peer whose key the daemon learnt is pushed out of the hot set by 400 newer
// peers, and the daemon restarts: the key is still in the peer file, so a message
// forged in the peer's name is refused and the peer's own is verified.
TEST_F(Daemon_Run, KeyOfAPeerInThePeerFileChecksItsMessagesAfterARestart) {
    const Pat_Run run = start_and_hear_pat();
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(run.delivery.size(), 32u) << log();
    pid_t pid = run.pid;
    const std::string& delivery = run.delivery;
    const std::string& peer_hex = run.pat_hex;
    const Hash& peer_hash = run.pat;

    std::vector<std::string> crowd_peers;
    for (int i = 0; i < 400; ++i) crowd_peers.insert(crowd_peers.end(), {"lxmf", "c", "-"});
    Child crowd = announce(root + "/crowd", crowd_peers);
    EXPECT_TRUE(wait_until([&] { return file_peers().size() >= 401; }, 120)) << file_peers().size();
    leave(crowd);
    ASSERT_EQ(stop(pid), 0);

    ASSERT_EQ(start().status, 0);
    pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return log_count("\nonline\n") == 2; })) << log();
    forge_to(delivery, peer_hex, "forged in the peer's name");
    EXPECT_TRUE(log_has("error signature rejected\n")) << log();
    send_to(delivery, root + "/peer/identity0", "still the peer");
    EXPECT_TRUE(wait_until([&] { return log_count("message received from " + peer_hex) == 2; }))
        << log();
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(stored_texts(peer_hash),
              (std::vector<std::string>{"really from the peer", "still the peer"}));
}

// A peer the user has a conversation with keeps its key however many others are
// heard. After Pat's message the peer file gains 2,047 peers heard later (as by
// another run), the daemon restarts and 3 more identities announce: the file
// is full past its limit with peers newer than Pat, yet Pat stays in it, and a
// message forged in Pat's name is refused and not stored.
TEST_F(Daemon_Run, AConversationPeerKeepsItsKeyInAFullPeerFile) {
    const Pat_Run run = start_and_hear_pat();
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(run.delivery.size(), 32u) << log();
    ASSERT_EQ(stop(run.pid), 0);
    const std::string& delivery = run.delivery;
    const std::string& peer_hex = run.pat_hex;
    const Hash& peer_hash = run.pat;

    std::vector<Peer_Entry> heard = file_peers();
    const std::vector<Peer_Entry> crowd = earlier_crowd();
    heard.insert(heard.end(), crowd.begin(), crowd.end());
    ASSERT_TRUE(peers_spill_save_all(data + "/peers.msgpack", heard));

    ASSERT_EQ(start().status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return log_count("\nonline\n") == 2; })) << log();
    crowd_announces(3);
    EXPECT_GE(file_peers().size(), PEER_SPILL_LIMIT); // full: older peers were dropped
    EXPECT_TRUE(file_has_key(peer_hash));

    forge_to(delivery, peer_hex, "forged in the peer's name");
    EXPECT_TRUE(log_has("error signature rejected\n")) << log();
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(stored_texts(peer_hash), (std::vector<std::string>{"really from the peer"}));
}

// A peer file that loses its end loses peers the user has no conversation with
// first. Pat sends a message; then 2,050 others are heard: 2,047 by an earlier
// run, which left Pat, heard first and so pushed out first, as the file's last
// peer; 3 announce live to the restarted daemon, which writes the file again.
// Cut by 3 bytes, the file still holds Pat's key, and a message forged in Pat's
// name is refused.
TEST_F(Daemon_Run, APeerFileCutShortKeepsItsConversationPeers) {
    const Pat_Run run = start_and_hear_pat();
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(run.delivery.size(), 32u) << log();
    ASSERT_EQ(stop(run.pid), 0);
    std::vector<Peer_Entry> heard = earlier_crowd();
    for (const Peer_Entry& p : file_peers()) heard.push_back(p);
    ASSERT_EQ(heard.back().hash, run.pat);
    ASSERT_TRUE(peers_spill_save_all(data + "/peers.msgpack", heard));

    ASSERT_EQ(start().status, 0);
    pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return log_count("\nonline\n") == 2; })) << log();
    crowd_announces(3);
    ASSERT_EQ(stop(pid), 0);

    ASSERT_EQ(file_peers().size(), PEER_SPILL_LIMIT);
    cut_and_forge(run, 3, 2047);
}

// The quiet case: Pat is heard after 8 others, so written last, and nothing is
// heard after Pat's first message. The save at the stop still puts Pat first;
// cut by 3 bytes, the file keeps Pat's key and a forgery in Pat's name is refused.
// The daemon's clock stands still, so its periodic check of the peer file cannot
// put Pat first before the stop does.
TEST_F(Daemon_Run, AConversationBegunAfterItsPeerWasSavedPutsItFirst) {
    stop_clock(0);
    const Pat_Run run = start_and_hear_pat(8, {{"QEL_TEST_CLOCK", clock}});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(run.delivery.size(), 32u) << log();
    ASSERT_EQ(file_peers().back().hash, run.pat);
    ASSERT_EQ(stop(run.pid), 0);
    const std::vector<Peer_Entry> saved = file_peers();
    ASSERT_EQ(saved.size(), 9u);
    EXPECT_EQ(saved.front().hash, run.pat);

    cut_and_forge(run, 2, 8);
}

// Pat's first message is stored by qel-listen serving the same data directory on
// a bus of its own, where the daemon cannot hear it: the daemon's next save still
// puts Pat first, as a save of the client did (another peer heard), and so does
// its stop. Cut by 3 bytes, the file keeps Pat's key and a forgery is refused.
TEST_F(Daemon_Run, AConversationAnotherProgramStoredPutsItsPeerFirst) {
    Pat_Run run;
    run.pid = start_online(run.delivery);
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(run.delivery.size(), 32u) << log();
    hear_pat(run, 8);
    ASSERT_EQ(file_peers().back().hash, run.pat);

    const std::string listen_bus = root + "/listen-rns.conf";
    write_bus_config(listen_bus, root + "/listen-bus");
    Child listener = child_start(
        QEL_LISTEN_BIN, {"--server", "-t", "0", "--data-dir", data, "--rns-config", listen_bus},
        tool_env());
    ASSERT_TRUE(child_wait_output(listener, "page server enabled\n", 10)) << listener.err;
    send_to(run.delivery, root + "/peer/identity0", "really from the peer", {}, listen_bus);
    EXPECT_TRUE(pat_stored(run, {"really from the peer"}));
    kill(listener.pid, SIGTERM);
    EXPECT_EQ(child_finish(listener, 10).status, 0);
    EXPECT_EQ(log().find("message received"), std::string::npos) << log();

    // The daemon's next save: a new peer heard.
    crowd_announces(1);
    std::vector<Peer_Entry> saved = file_peers();
    ASSERT_EQ(saved.size(), 10u);
    EXPECT_EQ(saved.front().hash, run.pat);
    ASSERT_EQ(stop(run.pid), 0);
    saved = file_peers();
    ASSERT_EQ(saved.size(), 10u);
    EXPECT_EQ(saved.front().hash, run.pat);

    cut_and_forge(run, 2, 9);
}

// The client beside the daemon, on a bus of its own, takes Pat's first message
// and puts Pat first; the daemon's next save (another peer heard) and its stop
// keep Pat there.
TEST_F(Daemon_Run, AClientsConversationPeerStaysFirstThroughTheDaemonsSaves) {
    Pat_Run run;
    run.pid = start_online(run.delivery);
    ASSERT_GT(run.pid, 0);
    hear_pat(run, 8);
    const std::string client_bus = root + "/client-rns.conf";
    write_bus_config(client_bus, root + "/client-bus");
    Tmux_Session tmux;
    Tmux_Spec spec = client_tmux_spec(data, 100, 24);
    spec.args.insert(spec.args.end(), {"-c", client_bus});
    ASSERT_TRUE(tmux_start(tmux, spec));
    ASSERT_TRUE(tmux_wait_text(tmux, "online")) << tmux_capture_text(tmux);
    send_to(run.delivery, root + "/peer/identity0", "really from the peer", {}, client_bus);
    ASSERT_TRUE(pat_stored(run, {"really from the peer"}));
    set_clock(35);
    const auto pat_first = [&] {
        const std::vector<Peer_Entry> peers = file_peers();
        return !peers.empty() && peers.front().hash == run.pat;
    };
    EXPECT_TRUE(wait_until(pat_first));

    crowd_announces(1);
    EXPECT_EQ(file_peers().size(), 10u);
    EXPECT_TRUE(pat_first());
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0));
    EXPECT_EQ(stop(run.pid), 0);
    EXPECT_TRUE(pat_first());
}

// The client hears 8 others and then Pat, and Pat's first message comes; nothing
// else happens. Within 30 s on its clock the client writes Pat first, so killed
// 35 s after the message, it leaves a file that, cut by 3 bytes, still holds
// Pat's key: a forgery in Pat's name is refused.
TEST_F(Daemon_Run, AClientKilledAfterAFirstMessageLeftItsPeerFirst) {
    stop_clock(0);
    Tmux_Session tmux;
    ASSERT_TRUE(tmux_start(tmux, client_tmux_spec(data, 100, 24)));
    ASSERT_TRUE(tmux_wait_text(tmux, "online")) << tmux_capture_text(tmux);
    Pat_Run run;
    run.delivery = own_delivery_hex();
    ASSERT_EQ(run.delivery.size(), 32u);
    hear_pat(run, 8);
    send_to(run.delivery, root + "/peer/identity0", "really from the peer");
    ASSERT_TRUE(pat_stored(run, {"really from the peer"}));
    ASSERT_EQ(file_peers().size(), 9u);
    EXPECT_EQ(file_peers().back().hash, run.pat);

    stop_clock(35);
    EXPECT_TRUE(wait_until([&] {
        const std::vector<Peer_Entry> peers = file_peers();
        return !peers.empty() && peers.front().hash == run.pat;
    })) << "Pat is not first in the peer file";
    const pid_t client = tmux_program_pid(tmux);
    ASSERT_GT(client, 0);
    kill(client, SIGKILL);
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(128 + SIGKILL));
    ASSERT_EQ(file_peers().size(), 9u);

    cut_and_forge(run, 1, 8);
}

// A peer file that lost its last bytes keeps the peers before the damage: the
// key of one of them still refuses a message forged in its name, the damaged
// file is kept aside, and daemon.log says so.
TEST_F(Daemon_Run, APeerFileCutShortKeepsItsWholePeers) {
    Lxmf_Identity pat{};
    ASSERT_TRUE(identity_generate(pat));
    const Peer_Entry known = known_peer(pat, "Pat");
    std::vector<Peer_Entry> peers = {known, known, known};
    peers[1].hash.fill(0x61);
    peers[2].hash.fill(0x62);
    const std::vector<uint8_t> whole = peers_encode(peers);
    const std::string cut(whole.begin(), whole.end() - 3);
    std::filesystem::create_directories(data);
    std::ofstream(data + "/peers.msgpack", std::ios::binary) << cut;

    std::string delivery;
    const pid_t pid = start_online(delivery);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(delivery.size(), 32u) << log();
    EXPECT_NE(log().find("qel-tui daemon: peers.msgpack was damaged: 2 peers kept, the file set "
                         "aside as peers.msgpack.bad-"),
              std::string::npos)
        << log();
    forge_to(delivery, hash_hex(known.hash), "forged in Pat's name");
    EXPECT_TRUE(log_has("error signature rejected\n")) << log();
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(stored_texts(known.hash), std::vector<std::string>{});
    std::size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
        if (!e.path().filename().string().starts_with("peers.msgpack.bad-")) continue;
        ++aside;
        EXPECT_EQ(file_text(e.path().string()), cut);
    }
    EXPECT_EQ(aside, 1u);
}

// A lock the daemon cannot take: it says so in its log, and a reset beside it
// is refused all the same rather than deleting what the daemon writes back.
TEST_F(Daemon_Run, UnusableLockIsLoggedAndResetsStayRefused) {
    const std::string lock = data + "/qel-tui.lock";
    std::filesystem::create_directories(lock);
    ASSERT_EQ(start().status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("qel-tui daemon: cannot lock " + lock + ": not a regular file\n")) << log();
    std::filesystem::create_directories(data + "/conversations");
    std::ofstream(data + "/conversations/keep") << "x";

    Child reset = child_start(QEL_TUI_BIN, {"--data-dir", data, "--reset-conversations"}, env());
    const Child_Result r = child_finish(reset, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qel-tui: cannot lock " + lock + ": not a regular file; nothing was reset\n");
    EXPECT_TRUE(std::filesystem::exists(data + "/conversations/keep"));
    EXPECT_EQ(stop(pid), 0);
    EXPECT_TRUE(std::filesystem::is_directory(lock));
}

// A conversation file that cannot be read is named in the log and left as
// it stands.
TEST_F(Daemon_Run, AConversationFileItCannotReadIsLoggedAndKept) {
    const std::string folder = data + "/conversations/" + std::string(32, 'a');
    std::filesystem::create_directories(folder);
    ASSERT_EQ(mkfifo((folder + "/messages.msgpack").c_str(), 0600), 0);
    ASSERT_EQ(start().status, 0);
    const pid_t pid = running_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(log_has("qel-tui daemon: cannot read " + folder +
                        "/messages.msgpack: not a regular file\n"))
        << log();
    EXPECT_EQ(stop(pid), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(folder + "/messages.msgpack"));
}

// Something other than a regular file at the pid file's or the log's path:
// the start fails before detaching and says which; no daemon runs, and what
// stood there stays, a link's target untouched.
TEST_F(Daemon_Run, OddPidFileOrLogFailsTheStart) {
    std::filesystem::create_directories(data);
    const std::string log_path = data + "/daemon.log";
    const std::string target = root + "/target";
    const struct {
        std::string path, label, other;
    } files[] = {{pid_path(), "pid file", log_path}, {log_path, "log file", pid_path()}};
    for (const auto& file : files) {
        for (const Odd_File& odd : ODD_FILES) {
            SCOPED_TRACE(file.label + " " + odd.name);
            std::ofstream(target) << "precious\n";
            ASSERT_TRUE(odd_file_make(odd, file.path, target));
            const Child_Result r = start();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "qel-tui: cannot use " + file.label + " " + file.path +
                                 ": not a regular file; daemon not started\n");
            EXPECT_TRUE(odd_file_stays(odd, file.path));
            // A daemon would have both files: the other one was not left behind.
            EXPECT_FALSE(std::filesystem::exists(file.other));
            EXPECT_EQ(file_text(target), "precious\n");
            std::filesystem::remove(file.path);
        }
    }
}

// An identity that cannot be used (something other than a regular file, never
// followed or waited on, or a file the user may not read) fails the start before
// detaching: no daemon, no pid file, no log, and what stood there stays.
TEST_F(Daemon_Run, UnusableIdentityFailsTheStart) {
    std::filesystem::create_directories(data);
    // An unprivileged user may write the data directory but not read the file.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    std::filesystem::permissions(data, std::filesystem::perms(0777));
    const std::string identity = data + "/identity";
    const std::string target = root + "/target";
    struct Case {
        std::string name;
        const Odd_File* odd;
        std::string reason;
    };
    std::vector<Case> cases;
    for (const Odd_File& odd : ODD_FILES) cases.push_back({odd.name, &odd, "not a regular file"});
    cases.push_back({"unreadable file", nullptr, "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target) << "precious\n";
        if (c.odd != nullptr) {
            ASSERT_TRUE(odd_file_make(*c.odd, identity, target));
        } else {
            std::ofstream(identity) << std::string(64, 'k');
            std::filesystem::permissions(identity, std::filesystem::perms::none);
        }
        const std::set<pid_t> before = child_pids();
        const Child_Result r = start({}, c.odd != nullptr ? 0 : 65534);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qel-tui: cannot use identity " + identity + ": " + c.reason +
                             "; daemon not started\n");
        // Nothing detached: no process is left for us to adopt (earlier tests
        // of the same run may have left theirs).
        EXPECT_EQ(child_pids(), before);
        EXPECT_FALSE(std::filesystem::exists(pid_path()));
        EXPECT_FALSE(std::filesystem::exists(data + "/daemon.log"));
        if (c.odd != nullptr)
            EXPECT_TRUE(odd_file_stays(*c.odd, identity));
        else
            EXPECT_EQ(file_text(identity), std::string(64, 'k'));
        EXPECT_EQ(file_text(target), "precious\n");
        std::filesystem::remove(identity);
    }
}

// Started from another folder with relative paths, the daemon goes on using
// what they named there once it has detached: the identity made before
// detaching (its delivery hash), the data directory and the Reticulum file,
// given or found. Nothing is made under "/".
TEST_F(Daemon_Run, RelativePathsNameWhatTheyNamedWhereItStarted) {
    const std::filesystem::path top = std::filesystem::path(root).parent_path();
    const std::string name = std::filesystem::path(root).filename().string();
    const std::string rel_rns = name + "/rns.conf";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string rns_env;
    } cases[] = {
        {"given",
         {"--daemon", "--data-dir", name + "/data", "--config", name + "/app.conf", "-c", rel_rns},
         root + "/absent.conf"},
        {"found", {"--daemon", "--data-dir", name + "/data"}, rel_rns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child = child_start_shell(QEL_TUI_BIN, c.args,
                                        {{"HOME", root + "/home"}, {"QEL_RNS_CONFIG", c.rns_env}},
                                        "", top.string());
        EXPECT_EQ(child_finish(child, 20).status, 0);
        const pid_t pid = running_pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(log_has("\nonline\n")) << log();
        Lxmf_Identity own{};
        ASSERT_TRUE(identity_load_file(data + "/identity", own));
        EXPECT_EQ(delivery_hex(), hash_hex(delivery_destination_hash(own.hash))) << log();
        EXPECT_EQ(stop(pid), 0);
        EXPECT_FALSE(std::filesystem::exists(pid_path()));
        EXPECT_TRUE(std::filesystem::exists(data + "/peers.msgpack"));
        const std::string stray = "/" + name;
        EXPECT_FALSE(std::filesystem::exists(stray));
        std::filesystem::remove_all(stray);
        std::filesystem::remove(data + "/daemon.log");
    }
    EXPECT_TRUE(std::filesystem::exists(root + "/app.conf"));
}

// The first start writes the configuration file; a relative -c goes into it as
// the absolute path it named, so a later start from another folder, with no
// -c, reads the same Reticulum file and joins the same bus.
TEST_F(Daemon_Run, ARelativePathGivenAtTheFirstStartIsSavedAbsolute) {
    const std::filesystem::path top = std::filesystem::canonical(root).parent_path();
    const std::string name = std::filesystem::path(root).filename().string();
    const std::map<std::string, std::string> env = {{"HOME", root + "/home"},
                                                    {"QEL_RNS_CONFIG", root + "/absent.conf"}};
    const auto start_in = [&](const std::string& cwd, std::vector<std::string> args) {
        Child child = child_start_shell(QEL_TUI_BIN, args, env, "", cwd);
        EXPECT_EQ(child_finish(child, 20).status, 0);
        const pid_t pid = running_pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(log_has("\nonline\n")) << log();
        // Its node's socket is on this root's bus.
        EXPECT_FALSE(std::filesystem::is_empty(root + "/bus"));
        EXPECT_EQ(log().find("missing rns config"), std::string::npos) << log();
        EXPECT_EQ(stop(pid), 0);
        std::filesystem::remove(data + "/daemon.log");
    };
    start_in(top.string(), {"--daemon", "--data-dir", data, "-c", name + "/rns.conf"});
    EXPECT_NE(
        file_text(data + "/config").find("\nrns_config = " + (top / name).string() + "/rns.conf\n"),
        std::string::npos)
        << file_text(data + "/config");
    start_in(root + "/home", {"--daemon", "--data-dir", data});
}

// A daemon started with a standard stream closed runs as one started with all
// three: its pid file holds its pid under its lock, so a second start is
// refused, and its stop removes the file.
TEST_F(Daemon_Run, RunsWithAStandardStreamClosedAtStart) {
    for (const char* redirect : {"<&-", ">&-", "2>&-"}) {
        SCOPED_TRACE(redirect);
        Child child =
            child_start_shell(QEL_TUI_BIN, {"--daemon", "--data-dir", data}, env(), redirect);
        EXPECT_EQ(child_finish(child, 20).status, 0);
        const pid_t pid = running_pid();
        ASSERT_GT(pid, 0) << file_text(pid_path()) << log();
        EXPECT_EQ(file_text(pid_path()), std::to_string(pid) + "\n");
        const Pid_Read holder = pid_file_holder(pid_path());
        EXPECT_TRUE(holder.ok);
        EXPECT_EQ(holder.pid, pid);
        EXPECT_TRUE(log_has("qel-tui daemon online delivery=")) << log();

        const Child_Result second = start();
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err,
                  "qel-tui: daemon already running (pid " + std::to_string(pid) + ")\n");
        EXPECT_EQ(stop(pid), 0);
        EXPECT_FALSE(std::filesystem::exists(pid_path()));
        std::filesystem::remove(data + "/daemon.log");
    }
}

// The detached process is ours to reap once it gives up; its exit status.
int reap_failed_daemon() {
    int status = -1;
    wait_until([&] {
        int st = 0;
        const pid_t p = waitpid(-1, &st, WNOHANG);
        if (p > 0 && WIFEXITED(st) && WEXITSTATUS(st) != 0) status = WEXITSTATUS(st);
        return status != -1;
    });
    return status;
}

// The library's reason is in the daemon's line: its own lines go to
// librns.log, and without the reason the log would say only that it failed.
TEST_F(Daemon_Run, SessionFailuresAreLoggedAndThePidFileRemoved) {
    // A Reticulum configuration that is a directory is refused by the library.
    std::filesystem::create_directories(root + "/rns.d");
    ASSERT_EQ(start({{"QEL_RNS_CONFIG", root + "/rns.d"}}).status, 0);
    EXPECT_EQ(reap_failed_daemon(), 1);
    EXPECT_NE(log().find("qel-tui daemon: session create failed: node create failed: cannot read "
                         "the configuration " +
                         root + "/rns.d: not a regular file\n"),
              std::string::npos)
        << log();
    EXPECT_FALSE(std::filesystem::exists(pid_path()));

    // A bus that is a plain file, or a folder the user made open to others, is
    // refused; the library says why on standard error, which goes to librns.log.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } buses[] = {
        {"plain file", [&] { std::ofstream(root + "/bus") << "not a folder\n"; },
         "it is not a directory"},
        {"folder 0755",
         [&] {
             std::filesystem::create_directory(root + "/bus");
             chmod((root + "/bus").c_str(), 0755);
         },
         "group or others have access to it"},
    };
    for (const auto& bus : buses) {
        SCOPED_TRACE(bus.name);
        std::filesystem::remove_all(root + "/bus");
        std::filesystem::remove(data + "/daemon.log");
        std::filesystem::remove(data + "/librns.log");
        bus.make();
        ASSERT_EQ(start({{"LIBRNS_DEBUG", "1"}}).status, 0);
        EXPECT_EQ(reap_failed_daemon(), 1);
        const std::string text = log();
        EXPECT_NE(text.find("qel-tui daemon: session start failed: node start failed: refusing "
                            "the bus directory " +
                            root + "/bus: " + bus.why + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("librns"), std::string::npos) << text;
        EXPECT_NE(file_text(data + "/librns.log").find("librns: refusing the bus directory"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(pid_path()));
    }
}

} // namespace
