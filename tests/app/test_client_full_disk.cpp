// The real client in tmux, and the daemon, with their conversations on a
// small tmpfs that fills up while messages arrive: the failed save is shown
// (or logged), the messages are kept and saved once there is room again, and
// a quit or stop that still cannot save names the conversation and fails. The tmpfs is mounted in a
// mount namespace of the test's own (the tmux server and the client inherit it); without the right
// to do so the test is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/daemon.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/peer_file.h"
#include "support/child_process.h"
#include "support/client_root.h"
#include "support/outgoing_states.h"
#include "support/test_env.h"
#include "support/tmux_session.h"

namespace {

const std::string TOOLS = QEL_TEST_BIN_DIR;

class Client_Full_Disk : public Client_Root_Test {
protected:
    void SetUp() override {
        Client_Root_Test::SetUp();
        if (HasFatalFailure()) return;
        conversations = data + "/conversations";
        const std::string small = small_dir();
        std::filesystem::create_directories(small);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, small_options()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_at = small;
        std::filesystem::create_directories(conversations);
        ASSERT_TRUE(identity_generate(own));
        ASSERT_TRUE(identity_save_file(own, data + "/identity"));
        ASSERT_TRUE(identity_generate(peer));
        ASSERT_TRUE(identity_save_file(peer, root + "/peer.identity"));
    }
    // Where the small file system goes, and how small it is.
    virtual std::string small_dir() const { return data + "/conversations"; }
    virtual const char* small_options() const { return "size=256k,mode=0700"; }
    void TearDown() override {
        tmux_kill(tmux);
        for (Child* child : {&announcer, &listener}) {
            if (child_running(*child)) kill(child->pid, SIGTERM);
            if (child->pid > 0) child_finish(*child, 5);
        }
        const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
        if (daemon.ok) kill(daemon.pid, SIGKILL);
        if (!mounted_at.empty()) umount2(mounted_at.c_str(), MNT_DETACH);
        Client_Root_Test::TearDown();
    }

    // `extra`: further arguments, such as a bus of the client's own.
    ::testing::AssertionResult start_client(const std::vector<std::string>& extra = {},
                                            int width = 160, int height = 30) {
        Tmux_Spec spec = client_tmux_spec(data, width, height);
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return shows("online");
    }
    ::testing::AssertionResult shows(std::string_view text) {
        if (tmux_wait_text(tmux, text, 20000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n"
                                             << tmux_capture_text(tmux);
    }
    std::string status_row() { return Client_Root_Test::status_row(tmux); }
    ::testing::AssertionResult status_says(std::string_view text) {
        return Client_Root_Test::status_says(tmux, text, 10);
    }
    // The peer (or the one whose identity is at root/`who`.identity) sends one
    // message over a link and leaves.
    void send(const std::string& content, const std::string& who = "peer") {
        Child sender = child_start(
            TOOLS + "/net_test_peer",
            {rns_config, root + "/" + who + ".identity", "send", hex(own), "link", "", content},
            env());
        EXPECT_EQ(child_finish(sender, 60).status, 0);
    }
    // Returns once the client at `width`x`height` has drawn a frame from a tick
    // begun after the call, so that the screen follows the clock as last moved:
    // the first frame at a new size may still show the tick before, the one at
    // the next size comes after a tick of its own. A size change is no key.
    ::testing::AssertionResult redrawn(int width, int height) {
        if (tmux_resize(tmux, width, height + 1) && tmux_resize(tmux, width, height))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not redrawn:\n" << tmux_capture_text(tmux);
    }
    // Heights 22 to 32 at 40 and 80 columns, tallest first so the pane
    // shrinks, and one wide.
    static std::vector<std::pair<int, int>> held_sizes() {
        std::vector<std::pair<int, int>> sizes;
        for (const int width : {80, 40})
            for (int height = 32; height >= 22; --height) sizes.emplace_back(width, height);
        sizes.emplace_back(160, 30);
        return sizes;
    }
    // Words typed in Compose's message field and not sent.
    void type_unsent(const std::string& words) {
        tmux_send_keys(tmux, {"5"});
        ASSERT_TRUE(shows("method: "));
        tmux_send_keys(tmux, {"Tab", "Tab"});
        tmux_send_text(tmux, words);
        ASSERT_TRUE(shows(words));
    }
    // The start of the first Ctrl+Q's text while one conversation cannot be
    // saved, as 80 columns show it.
    static constexpr std::string_view HELD_ONE =
        "Ctrl+Q again quits without it: could not save conversation with";
    // On a full tmpfs, the message that cannot be saved holds the first Ctrl+Q.
    void quit_held_on_full_disk(const std::string& content) {
        fill();
        send(content);
        ASSERT_TRUE(status_says("could not save conversation with "));
        tmux_send_keys(tmux, {"C-q"});
        ASSERT_TRUE(status_says(HELD_ONE));
    }
    // Takes every byte left on the tmpfs.
    void fill() { ASSERT_EQ(fill_file_system(conversations + "/filler"), ENOSPC); }
    void make_room() { std::filesystem::remove(conversations + "/filler"); }
    // The daemon detached on the data directory and online; its pid, 0 when not.
    // `extra` as for the client.
    pid_t start_daemon(const std::vector<std::string>& extra = {}) {
        // The detached daemon becomes our child again, so we see how it ends.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::map<std::string, std::string> daemon_env = env();
        daemon_env["QEL_TEST_CLOCK"] = clock;
        std::vector<std::string> args = {"--daemon", "--data-dir", data};
        args.insert(args.end(), extra.begin(), extra.end());
        Child started = child_start(QEL_TUI_BIN, args, daemon_env);
        if (child_finish(started, 20).status != 0 || !logged("qel-tui daemon online")) return 0;
        const Pid_Read daemon = daemon_read_pid(data + "/qel-tui.pid");
        return daemon.ok ? daemon.pid : 0;
    }
    std::string daemon_log() const { return file_text(data + "/daemon.log"); }
    bool logged(const std::string& text) const {
        return wait_until([&] { return daemon_log().find(text) != std::string::npos; });
    }
    // SIGTERM; the daemon's exit status, -1 when it did not exit.
    static int stop_daemon(pid_t pid) {
        kill(pid, SIGTERM);
        const int status = child_reap_adopted(pid, 20);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether a conversation of the data directory `dir` (the client's by default) holds it.
    bool on_disk(std::string_view content, const std::string& dir = "") {
        Config config = config_default();
        config_apply_cli_overrides(config, dir.empty() ? data : dir, "", rns_config);
        Conversations stored;
        conversations_init(stored);
        conversations_load(stored, config);
        bool found = false;
        for (const auto& c : stored.items)
            for (const auto& m : c.messages) found = found || m.content == content;
        conversations_destroy(stored);
        config_destroy_strings(config);
        return found;
    }
    static std::string hex(const Lxmf_Identity& id) {
        return hash_hex(delivery_destination_hash(id.hash));
    }

    // `count` new LXMF peers announce on the bus and stay; their hashes.
    std::vector<Hash> peers_announce(int count) {
        if (child_running(announcer)) kill(announcer.pid, SIGTERM);
        if (announcer.pid > 0) child_finish(announcer, 5);
        const std::string dir = root + "/announcer" + std::to_string(++announcers);
        std::filesystem::create_directories(dir);
        std::vector<std::string> args = {rns_config, dir, "300"};
        for (int i = 0; i < count; ++i) args.insert(args.end(), {"lxmf", "p", "-"});
        announcer = child_start(TOOLS + "/listen_announcer", args, env());
        EXPECT_TRUE(child_wait_output(announcer, "ready\n", 120)) << announcer.err;
        std::vector<Hash> heard(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(hex_to_hash(announcer.out.substr(33 * i, 32), heard[i])) << announcer.out;
        return heard;
    }
    std::size_t saved_peers() const { return peers_spill_load_all(data + "/peers.msgpack").size(); }

    std::string conversations;
    Child announcer;
    Child listener;
    int announcers = 0;
    std::string mounted_at;
    Lxmf_Identity own{}, peer{};
    Tmux_Session tmux;
};

TEST_F(Client_Full_Disk, FailedSavesAreShownRetriedAndNamedAtQuit) {
    ASSERT_TRUE(start_client());
    const std::string failure = ": " + std::string(std::strerror(ENOSPC));

    fill();
    send("kept in memory");
    EXPECT_TRUE(shows("could not save conversation with "));
    EXPECT_TRUE(shows(failure));
    EXPECT_FALSE(on_disk("kept in memory"));

    // Room again: the timer saves what was kept, without a restart.
    make_room();
    set_clock(10);
    EXPECT_TRUE(wait_until([&] { return on_disk("kept in memory"); }));
    EXPECT_TRUE(wait_until([&] {
        return tmux_capture_text(tmux).find("could not save") == std::string::npos;
    })) << tmux_capture_text(tmux);

    // Full for good: the quit tries once more, then names the conversation.
    fill();
    send("never saved");
    EXPECT_TRUE(shows("could not save conversation with "));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(shows("Ctrl+Q again quits without it: could not save conversation with "));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(1));
    EXPECT_TRUE(shows("qel-tui: could not save conversation with "));
    EXPECT_TRUE(shows(" (" + hex(peer) + ")" + failure));
    EXPECT_TRUE(on_disk("kept in memory"));
    EXPECT_FALSE(on_disk("never saved"));
}

// Messages received on a full disk hold the first Ctrl+Q (or Ctrl+C), which
// says what would be lost and how to quit anyway. Room freed, the next quit
// saves them and goes, before the client's own retry has run; still full, a
// second Ctrl+Q quits as before, naming what was lost.
TEST_F(Client_Full_Disk, AQuitWhileASaveFailsIsHeldOnceAndGoesOnceItSaves) {
    // Held still: only the quit tries the save again.
    stop_clock(0);
    ASSERT_TRUE(start_client());
    const std::string held = "Ctrl+Q again quits without it: could not save conversation with " +
                             hex(peer) + ": " + std::strerror(ENOSPC);
    fill();
    send("first on a full disk");
    send("second on a full disk");
    ASSERT_TRUE(shows("could not save conversation with "));
    for (const char* key : {"C-q", "C-c"}) {
        SCOPED_TRACE(key);
        tmux_send_keys(tmux, {key});
        ASSERT_TRUE(shows(held));
        // Any key in between, and the next quit is a first one again.
        tmux_send_keys(tmux, {"C-r"});
        ASSERT_TRUE(shows("announced (#"));
        EXPECT_FALSE(tmux_wait_exit(tmux, 0).has_value());
    }
    EXPECT_FALSE(on_disk("first on a full disk"));

    make_room();
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0)) << tmux_capture_text(tmux);
    EXPECT_TRUE(on_disk("first on a full disk"));
    EXPECT_TRUE(on_disk("second on a full disk"));

    tmux_kill(tmux);
    ASSERT_TRUE(start_client());
    fill();
    send("third on a full disk");
    ASSERT_TRUE(shows("could not save conversation with "));
    tmux_send_keys(tmux, {"C-c"});
    ASSERT_TRUE(shows(held));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(1));
    EXPECT_TRUE(shows("qel-tui: could not save conversation with "));
    EXPECT_TRUE(on_disk("second on a full disk"));
    EXPECT_FALSE(on_disk("third on a full disk"));
}

// A held quit is said on the status line until the next key, past the 8 s of
// any message: the line never shows the hints or a failure alone while the
// next Ctrl+Q quits at once. A save failing on a full disk, and words typed in
// Compose and not sent, which that Ctrl+Q loses as the line said.
TEST_F(Client_Full_Disk, AHeldQuitIsSaidUntilTheNextKeyPastAnyMessagesTime) {
    const struct {
        const char* name;
        bool full;
        std::string_view held;
        int status;
    } cases[] = {
        {"a failing save", true, HELD_ONE, 1},
        {"unsent words", false, "unsent message: Ctrl+Q again quits", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop_clock(0);
        ASSERT_TRUE(start_client({}, 80, 24));
        if (c.full) {
            // Held on the first tab: no key may change it after the hold.
            tmux_send_keys(tmux, {"1"});
            ASSERT_TRUE(shows("r rename"));
            ASSERT_NO_FATAL_FAILURE(quit_held_on_full_disk("lost at the quit"));
        } else {
            ASSERT_NO_FATAL_FAILURE(type_unsent("never sent"));
            tmux_send_keys(tmux, {"C-q"});
            ASSERT_TRUE(status_says(c.held));
        }

        stop_clock(30);
        ASSERT_TRUE(redrawn(80, 24));
        EXPECT_NE(status_row().find(c.held), std::string::npos) << tmux_capture_text(tmux);
        // At every size, the pane shrinking too, the line begins with how to quit.
        for (const auto& [width, height] : held_sizes()) {
            ASSERT_TRUE(tmux_resize(tmux, width, height)) << tmux_capture_text(tmux);
            EXPECT_NE(status_row().find(c.held.substr(0, 30)), std::string::npos)
                << width << "x" << height << "\n"
                << tmux_capture_text(tmux);
        }
        ASSERT_TRUE(tmux_resize(tmux, 80, 24));
        EXPECT_NE(status_row().find(c.held), std::string::npos) << tmux_capture_text(tmux);
        tmux_send_keys(tmux, {"C-q"});
        EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(c.status)) << tmux_capture_text(tmux);
        tmux_kill(tmux);
        make_room();
    }
    EXPECT_FALSE(on_disk("lost at the quit"));
}

// A conversation whose save fails while the quit is held is never dropped by
// the Ctrl+Q that would have quit: the loss ends the hold, its text leaves the
// line, and the next Ctrl+Q holds again naming both; only the one after quits.
TEST_F(Client_Full_Disk, ASaveFailingWhileAQuitIsHeldHoldsTheNextQuitAgain) {
    Lxmf_Identity other{};
    ASSERT_TRUE(identity_generate(other));
    ASSERT_TRUE(identity_save_file(other, root + "/other.identity"));
    stop_clock(0);
    ASSERT_TRUE(start_client({}, 80, 24));
    ASSERT_NO_FATAL_FAILURE(quit_held_on_full_disk("lost before the quit"));

    send("lost while held", "other");
    EXPECT_TRUE(wait_until(
        [&] { return status_row().find("Ctrl+Q again quits") == std::string::npos; }, 10))
        << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-q"});
    // Each by name, cut to fit 80 columns.
    EXPECT_TRUE(status_says("Ctrl+Q again quits without them: conversations with "));
    for (const Lxmf_Identity* from : {&peer, &other})
        EXPECT_TRUE(status_says(hex(*from).substr(0, 9) + "\u2026")) << hex(*from);
    EXPECT_FALSE(tmux_wait_exit(tmux, 0).has_value());
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(1)) << tmux_capture_text(tmux);
    for (const Lxmf_Identity* from : {&peer, &other})
        EXPECT_TRUE(shows("qel-tui: could not save conversation with " + hex(*from)));
}

// A save that writes while the quit is held (room freed, the client's own
// retry) ends the hold once nothing is left to lose, and the line says so
// first, at every size: one Ctrl+Q then quits, the message on disk.
TEST_F(Client_Full_Disk, ASaveThatWritesWhileAQuitIsHeldEndsTheHold) {
    stop_clock(0);
    ASSERT_TRUE(start_client({}, 80, 24));
    ASSERT_NO_FATAL_FAILURE(quit_held_on_full_disk("saved while held"));

    make_room();
    // Past the client's retry.
    stop_clock(10);
    EXPECT_TRUE(status_says("nothing left unsaved: Ctrl+Q quits"));
    EXPECT_EQ(status_row().find("Ctrl+Q again quits"), std::string::npos) << status_row();
    // Said first, whole at every size; the save's end behind it.
    for (const auto& [width, height] : held_sizes()) {
        ASSERT_TRUE(tmux_resize(tmux, width, height)) << tmux_capture_text(tmux);
        EXPECT_TRUE(status_says("nothing left unsaved: Ctrl+Q quits"))
            << width << "x" << height;
    }
    ASSERT_TRUE(tmux_resize(tmux, 80, 24));
    EXPECT_TRUE(on_disk("saved while held"));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0)) << tmux_capture_text(tmux);
}

// A message that another program on the data directory (qel-listen --server)
// stores while the quit is held is said after the held text, not in its place.
// The client, on a bus of its own, reads it only from the conversation files.
TEST_F(Client_Full_Disk, AMessageStoredByAnotherProgramWhileAQuitIsHeldIsSaidAfterIt) {
    const std::string client_rns = root + "/client-rns.conf";
    write_bus_config(client_rns, root + "/client-bus");
    stop_clock(0);
    ASSERT_TRUE(start_client({"-c", client_rns}, 80, 24));
    ASSERT_NO_FATAL_FAILURE(type_unsent("never sent"));
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(status_says("unsent message: Ctrl+Q again quits"));

    listener =
        child_start(QEL_LISTEN_BIN,
                    {"--server", "-t", "0", "--data-dir", data, "--rns-config", rns_config}, env());
    ASSERT_TRUE(child_wait_output(listener, "page server enabled\n", 10)) << listener.err;
    send("stored by the listener");
    ASSERT_TRUE(wait_until([&] { return on_disk("stored by the listener"); }));
    // Past the client's next look at its conversation files.
    stop_clock(2);
    EXPECT_TRUE(status_says("unsent message: Ctrl+Q again quits; from "));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0)) << tmux_capture_text(tmux);
}

TEST_F(Client_Full_Disk, TheDaemonLogsFailedSavesAndItsStopFails) {
    const pid_t daemon = start_daemon();
    ASSERT_GT(daemon, 0) << daemon_log();

    fill();
    send("held by the daemon");
    const std::string failure = ": " + std::string(std::strerror(ENOSPC));
    EXPECT_TRUE(logged("error could not save conversation with ")) << daemon_log();
    EXPECT_EQ(stop_daemon(daemon), 1);
    EXPECT_TRUE(logged("qel-tui daemon: could not save conversation with ")) << daemon_log();
    EXPECT_TRUE(logged(" (" + hex(peer) + ")" + failure + "\n")) << daemon_log();
}

// The same with the peer file: a small file system holds the whole data
// directory, and it runs out of files (inodes), so that what is appended to
// (daemon.log, librns.log) still grows while no file can be written anew.
class Peer_File_Full_Disk : public Client_Full_Disk {
protected:
    std::string small_dir() const override { return data; }
    const char* small_options() const override { return "size=4m,nr_inodes=64,mode=0700"; }
    // Takes every file left on the file system.
    void fill_files() {
        std::filesystem::create_directories(data + "/fillers");
        for (int i = 0;; ++i) {
            const int fd = open((data + "/fillers/" + std::to_string(i)).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                return;
            }
            close(fd);
        }
    }
    void free_files() { std::filesystem::remove_all(data + "/fillers"); }
};

TEST_F(Peer_File_Full_Disk, PeersThatCannotBeSavedAreShownRetriedAndNamedAtQuit) {
    ASSERT_TRUE(start_client());
    const std::string failure =
        "could not save peers to peers.msgpack: " + std::string(std::strerror(ENOSPC));
    peers_announce(3);
    ASSERT_TRUE(wait_until([&] { return saved_peers() == 3; })) << saved_peers();

    fill_files();
    peers_announce(10);
    EXPECT_TRUE(shows(failure));
    EXPECT_EQ(saved_peers(), 3u);

    // Room again: the next save writes every peer heard, without a restart.
    free_files();
    set_clock(10);
    EXPECT_TRUE(wait_until([&] { return saved_peers() == 13; })) << saved_peers();
    EXPECT_TRUE(wait_until([&] {
        return tmux_capture_text(tmux).find("could not save") == std::string::npos;
    })) << tmux_capture_text(tmux);

    // Full for good: the quit tries once more, then names the peer file.
    fill_files();
    peers_announce(2);
    EXPECT_TRUE(shows(failure));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(shows("Ctrl+Q again quits without it: " + failure));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(1));
    EXPECT_TRUE(shows("qel-tui: could not save peers to " + data +
                      "/peers.msgpack: " + std::strerror(ENOSPC)));
    EXPECT_EQ(saved_peers(), 13u);
}

TEST_F(Peer_File_Full_Disk, TheDaemonLogsPeersItCannotSaveAndItsStopFails) {
    const pid_t daemon = start_daemon();
    ASSERT_GT(daemon, 0) << daemon_log();

    fill_files();
    peers_announce(3);
    const std::string reason = std::strerror(ENOSPC);
    EXPECT_TRUE(logged("error could not save peers to peers.msgpack: " + reason + "\n"))
        << daemon_log();
    EXPECT_EQ(stop_daemon(daemon), 1);
    EXPECT_TRUE(logged("qel-tui daemon: could not save peers to " + data +
                       "/peers.msgpack: " + reason + "\n"))
        << daemon_log();
}

// A long outage is said once when it begins and once when it ends, with the
// count of retries, for the peer file and the conversations alike, so that
// the log does not fill with one line repeated. The clock moves past the peer
// file's retry before each message, and each message is saved at once, so by
// the time it is logged as received both saves were tried again.
TEST_F(Peer_File_Full_Disk, TheDaemonLogsAFailingSaveWhenItBeginsAndWhenItEnds) {
    const pid_t daemon = start_daemon();
    ASSERT_GT(daemon, 0) << daemon_log();
    const auto count = [&](std::string_view text) {
        const std::string log = daemon_log();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // The number in "<what> saved after N retries", 0 when not logged.
    const auto retries = [&](const std::string& what) {
        const std::string log = daemon_log();
        const std::string lead = what + " saved after ";
        const std::size_t at = log.find(lead);
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + lead.size());
    };

    fill_files();
    peers_announce(3);
    const std::string reason = std::strerror(ENOSPC);
    ASSERT_TRUE(logged("error could not save peers to peers.msgpack: " + reason + "\n"))
        << daemon_log();
    for (std::size_t i = 1; i <= 3; ++i) {
        set_clock(10 * static_cast<int64_t>(i));
        send("held " + std::to_string(i));
        ASSERT_TRUE(wait_until([&] { return count("\nmessage received") == i; })) << daemon_log();
    }
    EXPECT_EQ(count("could not save peers"), 1u) << daemon_log();
    EXPECT_EQ(count("error could not save conversation with "), 1u) << daemon_log();
    EXPECT_EQ(count(": " + reason + "\n"), 2u) << daemon_log();

    free_files();
    set_clock(60);
    EXPECT_TRUE(logged("\npeers saved after ")) << daemon_log();
    EXPECT_TRUE(logged("\nconversations saved after ")) << daemon_log();
    EXPECT_GE(retries("peers"), 3) << daemon_log();
    EXPECT_GE(retries("conversations"), 3) << daemon_log();
    EXPECT_EQ(count("could not save"), 2u) << daemon_log();
    EXPECT_EQ(stop_daemon(daemon), 0) << daemon_log();
    EXPECT_TRUE(on_disk("held 3"));
    EXPECT_GE(saved_peers(), 3u);
}

// With no conversations/ folder yet, the failed save names the full disk, not
// the missing parent of the conversation's own folder.
TEST_F(Peer_File_Full_Disk, AFreshDirectoryOnAFullDiskSaysTheDiskIsFull) {
    std::filesystem::remove(conversations);
    ASSERT_TRUE(start_client());
    fill_files();
    send("nowhere to go");
    EXPECT_TRUE(
        shows("could not save conversation with " + hex(peer) + ": " + std::strerror(ENOSPC)));
}

// A send on a full disk cannot claim its conversation: refused at Enter with
// the reason and its words kept, nothing stored. Sent once there is room, its
// message stays sending while the daemon saves a message into the same
// conversation, and only its own end fails it.
TEST_F(Peer_File_Full_Disk, ASendRefusedOnAFullDiskGoesClaimedOnceThereIsRoom) {
    // The client alone on a bus of its own: the peer, on the daemon's, never answers it.
    const std::string client_rns = root + "/client-rns.conf";
    write_bus_config(client_rns, root + "/client-bus");
    ASSERT_TRUE(start_client({"-c", client_rns}));
    const Hash to = delivery_destination_hash(peer.hash);
    fill_files();
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("method: "));
    tmux_send_text(tmux, hex(peer));
    tmux_send_keys(tmux, {"Tab", "Tab"});
    tmux_send_text(tmux, "words on their way");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("not sent: cannot write sending/: " + std::string(std::strerror(ENOSPC))));
    EXPECT_TRUE(shows("words on their way"));

    free_files();
    EXPECT_TRUE(outgoing_states_on_disk(data, to).empty());
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("sending (Direct)..."));
    ASSERT_EQ(outgoing_states_on_disk(data, to),
              std::vector<Message_State>{Message_State::Sending});
    // On the peer's bus, whatever the client saved as its own.
    const pid_t daemon = start_daemon({"-c", rns_config});
    ASSERT_GT(daemon, 0) << daemon_log();
    send("meanwhile");
    ASSERT_TRUE(wait_until([&] { return on_disk("meanwhile"); }));
    EXPECT_EQ(outgoing_states_on_disk(data, to),
              std::vector<Message_State>{Message_State::Sending});

    // Past the path step's 45 s, and on a slow machine past the send's 60 s too:
    // the path step ran out first either way.
    set_clock(50);
    EXPECT_TRUE(shows("path not found: message back in Compose"));
    EXPECT_TRUE(wait_until([&] {
        return outgoing_states_on_disk(data, to) ==
               std::vector<Message_State>{Message_State::Failed};
    }));
    EXPECT_EQ(stop_daemon(daemon), 0);
}

// The whole data directory on a small file system that runs out of blocks
// while files can still be made: a send takes its claim, and then the
// conversation holding its message cannot be written.
class Data_Dir_Full_Disk : public Client_Full_Disk {
protected:
    std::string small_dir() const override { return data; }
    const char* small_options() const override { return "size=512k,mode=0700"; }
    void TearDown() override {
        if (child_running(alice)) kill(alice.pid, SIGTERM);
        if (alice.pid > 0) child_finish(alice, 5);
        Client_Full_Disk::TearDown();
    }
    // A message to Alice from Compose, which keeps her address and the
    // message field for the next.
    void compose_to_alice(const std::string& text, bool first) {
        if (first) {
            tmux_send_keys(tmux, {"5"});
            ASSERT_TRUE(shows("method: "));
            tmux_send_text(tmux, hex(peer));
            tmux_send_keys(tmux, {"Tab", "Tab"});
        }
        tmux_send_text(tmux, text);
        tmux_send_keys(tmux, {"Enter"});
    }
    // Alice: a node peer on the bus, with the peer's identity and a data
    // directory of her own; `extra`: arguments of the node tool.
    void start_alice(const std::vector<std::string>& extra = {}) {
        alice_data = root + "/alice";
        std::filesystem::create_directories(alice_data);
        ASSERT_TRUE(identity_save_file(peer, alice_data + "/identity"));
        std::vector<std::string> args = {alice_data, rns_config};
        args.insert(args.end(), extra.begin(), extra.end());
        alice = child_start(TOOLS + "/node_peer", args, env());
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(alice_data + "/ready"); }));
    }
    // While it is there, the client's stamp searches wait.
    std::string stamp_hold() const { return root + "/stamp-hold"; }
    // The client at 80x24, its stamp searches held, having heard Alice.
    void start_client_stamps_held() {
        std::ofstream(stamp_hold()) << "hold\n";
        Tmux_Spec spec = client_tmux_spec(data, 80, 24);
        spec.env["QEL_TEST_STAMP_HOLD"] = stamp_hold();
        ASSERT_TRUE(tmux_start(tmux, spec));
        ASSERT_TRUE(shows("online"));
        tmux_send_keys(tmux, {"2", "l"});
        ASSERT_TRUE(shows("node peer"));
    }
    Child alice;
    std::string alice_data;
};

// A conversation that cannot be saved is said on the status line: beside the
// "sent" that comes in the same moment, again once that is over and while the
// disk stays full, on every tab and at other sizes, until it is saved.
TEST_F(Data_Dir_Full_Disk, AConversationThatCannotBeSavedIsSaidWhileItLasts) {
    ASSERT_NO_FATAL_FAILURE(start_alice());
    ASSERT_TRUE(start_client());
    const std::string trouble = "could not save conversation with ";
    const std::string reason = std::strerror(ENOSPC);

    compose_to_alice("first", true);
    ASSERT_TRUE(wait_until([&] { return on_disk("first", alice_data); }, 60));
    ASSERT_TRUE(on_disk("first"));

    fill();
    compose_to_alice("second on a full disk", false);
    ASSERT_TRUE(wait_until([&] { return on_disk("second on a full disk", alice_data); }, 60))
        << tmux_capture_text(tmux);
    EXPECT_TRUE(status_says(trouble));
    EXPECT_FALSE(on_disk("second on a full disk"));

    // Past the outcome's 8 s, on every tab, and at other sizes.
    set_clock(10);
    tmux_send_bytes(tmux, "\033[<0;3;1M\033[<0;3;1m"); // a click on the first tab leaves Compose
    for (const char* tab : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
        tmux_send_keys(tmux, {"Escape", tab});
        EXPECT_TRUE(status_says(trouble)) << "tab " << tab;
    }
    tmux_send_keys(tmux, {"1"});
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{40, 22}, {40, 32}, {80, 22}, {80, 32}, {160, 30}}) {
        tmux_resize(tmux, width, height);
        EXPECT_TRUE(status_says("could not save")) << width << "x" << height;
    }
    set_clock(20);
    EXPECT_TRUE(status_says(trouble + "node peer"));
    EXPECT_TRUE(status_says(reason));

    // Room again: saved, said once, and the trouble is no longer shown.
    make_room();
    set_clock(30);
    EXPECT_TRUE(wait_until([&] { return on_disk("second on a full disk"); }));
    EXPECT_TRUE(status_says("conversations saved after "));
    set_clock(40);
    EXPECT_TRUE(wait_until([&] {
        return status_row().find("could not save") == std::string::npos;
    })) << tmux_capture_text(tmux);
}

// Once the send's own message is over, a save still failing takes the key
// hints' room on every tab: the conversation's whole at 80 columns, its
// beginning at 40, and with the peer file failing too, both at a wide size.
// Both failures begin before the checks, so no message said once at their
// beginning is still shown.
TEST_F(Data_Dir_Full_Disk, ASaveStillFailingIsSaidWholeOnEveryTabAtEverySize) {
    ASSERT_NO_FATAL_FAILURE(start_alice());
    ASSERT_TRUE(start_client());
    const std::string reason = std::strerror(ENOSPC);
    const std::string trouble = "could not save conversation with node peer: " + reason;
    const std::string peers_trouble = "could not save peers to peers.msgpack: " + reason;

    compose_to_alice("first", true);
    ASSERT_TRUE(wait_until([&] { return on_disk("first", alice_data); }, 60));
    ASSERT_TRUE(on_disk("first"));
    fill();
    peers_announce(2);
    ASSERT_TRUE(status_says(peers_trouble));
    compose_to_alice("second on a full disk", false);
    ASSERT_TRUE(wait_until([&] { return on_disk("second on a full disk", alice_data); }, 60))
        << tmux_capture_text(tmux);
    ASSERT_TRUE(status_says(trouble));

    // Past the send's 8 s, on the first tab at 80x24.
    set_clock(10);
    tmux_send_bytes(tmux, "\033[<0;3;1M\033[<0;3;1m"); // a click on the first tab leaves Compose
    ASSERT_TRUE(tmux_resize(tmux, 80, 24));
    EXPECT_TRUE(status_says(trouble));
    EXPECT_EQ(status_row().find("sent"), std::string::npos) << status_row();

    // Each tab's key and the title of its box.
    const std::pair<const char*, const char*> tabs[] = {
        {"1", "conversations"}, {"2", "network"}, {"3", "page"},  {"4", "interfaces"},
        {"5", "compose"},       {"6", "config"},  {"7", "guide"}, {"8", "server"}};
    const auto box_title_is = [&](const std::string& title) {
        return wait_until(
            [&] {
                const std::string screen = tmux_capture_text(tmux);
                const std::size_t row = screen.find('\n') + 1;
                return screen.substr(row, screen.find('\n', row) - row).find(title) !=
                       std::string::npos;
            },
            10);
    };
    std::vector<std::pair<int, int>> sizes;
    for (const int width : {40, 80})
        for (int height = 22; height <= 32; ++height) sizes.emplace_back(width, height);
    sizes.emplace_back(160, 30);
    // Each tab at each size, drawn at that size before its row is read.
    for (const auto& [width, height] : sizes) {
        ASSERT_TRUE(tmux_resize(tmux, width, height)) << tmux_capture_text(tmux);
        for (const auto& [key, title] : tabs) {
            SCOPED_TRACE(std::string(title) + " at " + std::to_string(width) + "x" +
                         std::to_string(height));
            tmux_send_keys(tmux, {key});
            ASSERT_TRUE(box_title_is(title)) << tmux_capture_text(tmux);
            EXPECT_TRUE(status_says(width == 40   ? trouble.substr(0, 37)
                                    : width == 80 ? trouble + "; "
                                                  : trouble + "; " + peers_trouble));
            // Compose takes digits as text: a click on the first tab leaves it.
            if (std::string(title) != "compose") continue;
            tmux_send_bytes(tmux, "\033[<0;3;1M\033[<0;3;1m");
            ASSERT_TRUE(box_title_is("conversations")) << tmux_capture_text(tmux);
        }
    }

    // Room again: both saved, and the hints come back.
    make_room();
    set_clock(30);
    EXPECT_TRUE(wait_until([&] { return on_disk("second on a full disk"); }));
    EXPECT_TRUE(wait_until([&] { return saved_peers() >= 3; })) << saved_peers();
    // Past the 8 s of "saved after".
    set_clock(60);
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(tmux_resize(tmux, 80, 24));
    EXPECT_TRUE(status_says("Qel TUI  r rename")) << tmux_capture_text(tmux);
    EXPECT_EQ(status_row().find("could not save"), std::string::npos) << status_row();
}

// A peer already in the peer file sends a message on a full disk and the quit
// comes at once: that quit would fail to write the peer file as well, so the
// held text names both before the second Ctrl+Q (whole at a wide size; at 80
// columns without the reasons).
TEST_F(Data_Dir_Full_Disk, AQuitHeldOnAFullDiskNamesEverySaveItWouldLose) {
    stop_clock(0);
    ASSERT_NO_FATAL_FAILURE(start_alice());
    ASSERT_TRUE(start_client({}, 80, 24));
    ASSERT_TRUE(wait_until([&] { return saved_peers() >= 1; })) << saved_peers();
    const std::string reason = std::strerror(ENOSPC);
    fill();
    send("from a known peer on a full disk");
    ASSERT_TRUE(status_says("could not save conversation with node peer"));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(status_says("Ctrl+Q again quits without them: conversation with node peer, "
                            "peers.msgpack"));
    ASSERT_TRUE(tmux_resize(tmux, 200, 24));
    EXPECT_TRUE(status_says("Ctrl+Q again quits without them: could not save conversation with "
                            "node peer: " +
                            reason + "; could not save peers to peers.msgpack: " + reason));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(1)) << tmux_capture_text(tmux);
    EXPECT_TRUE(shows("qel-tui: could not save conversation with node peer"));
    EXPECT_TRUE(shows("qel-tui: could not save peers to " + data + "/peers.msgpack: " + reason));
}

// Words typed and not sent, messages from three peers that cannot be saved and
// a new peer that the peer file cannot keep: the first Ctrl+Q names each kind
// of loss within the 80 columns of the line, past any message's 8 s, at every
// size as the pane shrinks and after it, and the second quits, its standard
// error naming nothing the line did not. Held on the first tab, where the
// words wait in the reply line.
TEST_F(Data_Dir_Full_Disk, AQuitHeldAt80ColumnsNamesEachLossAndTheQuitNamesNoMore) {
    const std::vector<std::string> senders = {"one", "two", "three"};
    for (const std::string& who : senders) {
        Lxmf_Identity id{};
        ASSERT_TRUE(identity_generate(id));
        ASSERT_TRUE(identity_save_file(id, root + "/" + who + ".identity"));
    }
    stop_clock(0);
    ASSERT_TRUE(start_client({}, 80, 24));
    fill();
    for (const std::string& who : senders) send("lost with " + who, who);
    // Read whole on a wide line: the messages said at 80 columns cover it.
    ASSERT_TRUE(tmux_resize(tmux, 200, 24));
    ASSERT_TRUE(status_says("could not save 3 conversations"));
    peers_announce(1);
    ASSERT_TRUE(tmux_resize(tmux, 80, 24));
    tmux_send_keys(tmux, {"1", "Enter"});
    ASSERT_TRUE(shows("reply to "));
    tmux_send_text(tmux, "never sent");
    ASSERT_TRUE(shows("never sent"));

    tmux_send_keys(tmux, {"C-q"});
    const std::string held =
        "Ctrl+Q again quits without them: unsent message, 3 conversations, peers";
    EXPECT_TRUE(status_says(held));
    stop_clock(30);
    ASSERT_TRUE(redrawn(80, 24));
    EXPECT_TRUE(status_says(held));
    for (const auto& [width, height] : held_sizes()) {
        ASSERT_TRUE(tmux_resize(tmux, width, height)) << tmux_capture_text(tmux);
        const std::string row = status_row();
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ": " + row);
        if (width == 40) {
            EXPECT_TRUE(row.starts_with("  Ctrl+Q again quits"));
        } else if (width == 80) {
            EXPECT_TRUE(row.ends_with(held));
        } else {
            EXPECT_NE(row.find("unsent message; could not save conversations with "),
                      std::string::npos);
            EXPECT_TRUE(row.ends_with("; could not save peers to peers.msgpack"));
        }
        EXPECT_LE(screen_line_columns(row).front(), static_cast<std::size_t>(width));
    }
    ASSERT_TRUE(tmux_resize(tmux, 80, 24));
    EXPECT_TRUE(status_says(held));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(1)) << tmux_capture_text(tmux);
    ASSERT_TRUE(shows("qel-tui: could not save peers to "));
    // One line for each of the three conversations and one for the peer
    // file, as many as the line named, and nothing else.
    const std::string screen = tmux_capture_text(tmux);
    const auto count = [&](std::string_view text) {
        std::size_t n = 0;
        for (std::size_t at = screen.find(text); at != std::string::npos;
             at = screen.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("qel-tui: could not save conversation with "), 3u) << screen;
    EXPECT_EQ(count("qel-tui: could not save peers to "), 1u) << screen;
    EXPECT_EQ(count("qel-tui: "), 4u) << screen;
}

// A page that comes while a quit is held leaves the held text first on the
// line, and the hold with it: one Ctrl+Q then quits. The node is stopped
// from the page's request until the quit is held, so that it comes after.
TEST_F(Data_Dir_Full_Disk, APageThatComesWhileAQuitIsHeldLeavesTheHeldTextFirst) {
    stop_clock(0);
    ASSERT_NO_FATAL_FAILURE(start_alice({"serve"}));
    std::ofstream(alice_data + "/pages/index.mu") << ">Alice's page\n";
    ASSERT_TRUE(start_client({}, 80, 24));
    ASSERT_TRUE(wait_until([&] { return saved_peers() >= 1; })) << saved_peers();
    ASSERT_NO_FATAL_FAILURE(type_unsent("never sent"));
    fill();
    // A click on the first tab leaves Compose, which takes digits as text.
    tmux_send_bytes(tmux, "\033[<0;3;1M\033[<0;3;1m");
    ASSERT_TRUE(shows("r rename"));
    tmux_send_keys(tmux, {"2", "g"});
    ASSERT_TRUE(shows("page URL"));
    tmux_send_keys(tmux, {"C-u"});
    tmux_send_text(tmux, hash_hex(node_destination_hash(peer.hash)) + ":/page/index.mu");
    kill(alice.pid, SIGSTOP);
    tmux_send_keys(tmux, {"Enter", "C-q"});
    ASSERT_TRUE(status_says("unsent message: Ctrl+Q again quits"));

    kill(alice.pid, SIGCONT);
    EXPECT_TRUE(status_says("unsent message: Ctrl+Q again quits; page /page/index.mu"));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0)) << tmux_capture_text(tmux);
}

// A send delivered while a quit is held says so after the held text, though
// the held text holds the word ("unsent"). Its stamp is held until the quit
// is. A send cannot begin on a full disk, so the disk has room.
TEST_F(Data_Dir_Full_Disk, ASendDeliveredWhileAQuitIsHeldIsSaidAfterTheHeldText) {
    stop_clock(0);
    ASSERT_NO_FATAL_FAILURE(start_alice({"cost", "1"}));
    ASSERT_NO_FATAL_FAILURE(start_client_stamps_held());
    compose_to_alice("on its way", true);
    ASSERT_TRUE(status_says("sending (Direct)..."));
    tmux_send_text(tmux, "typed after");
    ASSERT_TRUE(shows("typed after"));
    tmux_send_keys(tmux, {"C-q"});
    ASSERT_TRUE(status_says("unsent message and a message still sending: Ctrl+Q again quits"));

    std::filesystem::remove(stamp_hold());
    EXPECT_TRUE(status_says("unsent message: Ctrl+Q again quits; sent"));
    EXPECT_TRUE(wait_until([&] { return on_disk("on its way", alice_data); }));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0)) << tmux_capture_text(tmux);
}

// A send whose stamp is held until the disk is full ends with its "sent"
// and the failed save of its outcome: both stay on the line for the
// message's 8 s, with a quit held meanwhile or without, and the failure
// alone stays after them.
TEST_F(Data_Dir_Full_Disk, ASendEndingOnAFullDiskSaysSentBesideTheFailedSave) {
    const std::string trouble =
        "could not save conversation with node peer: " + std::string(std::strerror(ENOSPC));
    ASSERT_NO_FATAL_FAILURE(start_alice({"cost", "1"}));
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "with a held quit" : "without a quit");
        stop_clock(quit ? 100 : 0);
        ASSERT_NO_FATAL_FAILURE(start_client_stamps_held());
        const std::string content = quit ? "held then sent" : "sent on a full disk";
        compose_to_alice(content, true);
        ASSERT_TRUE(status_says("sending (Direct)..."));
        tmux_send_text(tmux, "typed after");
        ASSERT_TRUE(shows("typed after"));
        fill();
        if (quit) {
            tmux_send_keys(tmux, {"C-q"});
            ASSERT_TRUE(status_says("Ctrl+Q again quits"));
        }

        std::filesystem::remove(stamp_hold());
        ASSERT_TRUE(wait_until([&] { return on_disk(content, alice_data); }, 60));
        ASSERT_TRUE(status_says(trouble));
        ASSERT_TRUE(tmux_resize(tmux, 200, 24));
        for (const int64_t seconds : {1, 7}) {
            stop_clock((quit ? 100 : 0) + seconds);
            ASSERT_TRUE(redrawn(200, 24));
            const std::string row = status_row();
            EXPECT_NE(row.find("sent; " + trouble), std::string::npos) << seconds << " s: " << row;
        }
        // Past the message's time, on the first tab at 80x24: the failure alone.
        stop_clock((quit ? 100 : 0) + 10);
        tmux_send_bytes(tmux, "\033[<0;3;1M\033[<0;3;1m");
        ASSERT_TRUE(redrawn(80, 24));
        EXPECT_TRUE(status_says(trouble));
        EXPECT_EQ(status_row().find("sent"), std::string::npos) << status_row();
        tmux_kill(tmux);
        make_room();
    }
}

} // namespace
