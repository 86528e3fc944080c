// Messaging in the real client in tmux, with peers as their own processes on
// one fresh bus: sending by each method, receiving, reading, answering,
// renaming, filtering, stamps, and the Config tab's name, save and restart.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "lxmf/crypto.h"
#include "lxmf/destination.h"
#include "lxmf/hex.h"
#include "lxmf/identity.h"
#include "lxmf/wall_clock.h"
#include "store/config.h"
#include "store/config_load.h"
#include "store/conversation_decode.h"
#include "store/conversation_file.h"
#include "store/file_read.h"
#include "store/page_cache.h"
#include "store/peer_file.h"
#include "support/bus_lock.h"
#include "support/child_process.h"
#include "support/client_root.h"
#include "support/key_file_records.h"
#include "support/known_peer.h"
#include "support/test_env.h"
#include "support/tmux_session.h"

namespace {

const std::string TOOLS = QEL_TEST_BIN_DIR;

class Client_Messaging : public Client_Root_Test {
protected:
    void SetUp() override {
        Client_Root_Test::SetUp();
        if (HasFatalFailure()) return;
        peer_data = root + "/peer";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(peer_data);
        own = make_identity_file(data + "/identity");
        peer = make_identity_file(peer_data + "/identity");
    }
    void TearDown() override {
        tmux_kill(tmux);
        for (Child& c : children) {
            if (child_running(c)) kill(c.pid, SIGTERM);
            child_finish(c, 5);
        }
        Client_Root_Test::TearDown();
    }

    static std::string delivery_hex(const Lxmf_Identity& id) {
        return hash_hex(delivery_destination_hash(id.hash));
    }

    // Unprivileged: as root, the client runs as nobody (the whole root is
    // handed to it first), so that file modes hold for it. A start notice
    // takes the status line where "online" stands: the client is started
    // once it shows `notice` instead.
    ::testing::AssertionResult start_client(bool unprivileged = false,
                                            std::string_view notice = {}) {
        tmux_kill(tmux);
        Tmux_Spec spec = client_tmux_spec(data, width, height);
        if (unprivileged && geteuid() == 0) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                if (lchown(e.path().c_str(), NOBODY, NOBODY) != 0)
                    return ::testing::AssertionFailure() << "cannot hand over " << e.path();
            if (lchown(root.c_str(), NOBODY, NOBODY) != 0)
                return ::testing::AssertionFailure() << "cannot hand over " << root;
            spec.args.insert(spec.args.begin(),
                             {"--reuid=65534", "--regid=65534", "--clear-groups", spec.program});
            spec.program = "setpriv";
        }
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return shows(notice.empty() ? std::string_view("online") : notice);
    }
    // Words left typed and not sent, or a message still on its way, hold
    // the first Ctrl+Q.
    void quit_client(bool unsent = false) {
        tmux_send_keys(tmux, {"C-q"});
        if (unsent) {
            EXPECT_TRUE(shows("Ctrl+Q again quits"));
            tmux_send_keys(tmux, {"C-q"});
        }
        EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0));
    }
    // The receiving node: a whole session on peer_data with the peer identity.
    void start_node(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {peer_data, rns_config};
        args.insert(args.end(), extra.begin(), extra.end());
        children.push_back(child_start(TOOLS + "/node_peer", args, env()));
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(peer_data + "/ready"); }));
    }
    // A propagation node that takes uploads for the peer from us, set in the
    // configuration before the start; returns its log.
    std::string start_prop_node() {
        const Lxmf_Identity prop = make_identity_file(root + "/prop.identity");
        Config config = client_config();
        config_set_propagation_node(config, propagation_destination_hash(prop.hash));
        EXPECT_TRUE(config_save(config));
        config_destroy_strings(config);
        const std::string log = root + "/prop.log";
        children.push_back(child_start(TOOLS + "/prop_node_peer",
                                       {rns_config, root + "/prop.identity", "answer", log,
                                        peer_data + "/identity", data + "/identity"},
                                       env()));
        EXPECT_TRUE(wait_until([&] { return file_text(log).starts_with("ready"); }));
        return log;
    }
    void stop_node() {
        Child& node = children.front();
        kill(node.pid, SIGTERM);
        child_finish(node, 10);
    }
    // The messages kept in a data directory's conversation files.
    std::vector<Stored_Message> stored(const std::string& dir) {
        Config config = config_default();
        config_apply_cli_overrides(config, dir, "", rns_config);
        Conversations conversations;
        conversations_init(conversations);
        conversations_load(conversations, config);
        std::vector<Stored_Message> out;
        for (const auto& c : conversations.items)
            for (const auto& m : c.messages) out.push_back(m);
        conversations_destroy(conversations);
        config_destroy_strings(config);
        return out;
    }
    bool peer_holds(std::string_view content) {
        return wait_until([&] {
            for (const auto& m : stored(peer_data))
                if (m.content == content) return true;
            return false;
        });
    }

    Config client_config() const {
        Config config = config_default();
        config_apply_cli_overrides(config, data, "", rns_config);
        return config;
    }
    // Messages the peer sent us before the start, oldest first, with ids
    // 0x31, 0x32, ... and read already.
    void seed_received(const std::vector<std::string>& contents) {
        seed_conversation(delivery_destination_hash(peer.hash), contents, 0x31, 600);
    }
    // The same from any sender, ids from `first_id` on, the first `age`
    // seconds ago and a minute apart, under a custom name when one is given.
    void seed_conversation(const Hash& from, const std::vector<std::string>& contents,
                           uint8_t first_id, double age, const std::string& custom_name = "") {
        Config config = client_config();
        Conversations conversations;
        conversations_init(conversations);
        Conversation& c = conversations_get_or_create(conversations, from, "");
        const double now = wall_clock_seconds();
        for (std::size_t i = 0; i < contents.size(); ++i) {
            Stored_Message m;
            m.id.fill(static_cast<uint8_t>(first_id + i));
            m.content = contents[i];
            m.timestamp = now - age + static_cast<double>(i) * 60;
            m.verified = true;
            c.messages.push_back(m);
        }
        if (!custom_name.empty()) conversations_set_custom_name(conversations, from, custom_name);
        EXPECT_TRUE(conversations_save_peer(conversations, config, from));
        conversations_destroy(conversations);
        config_destroy_strings(config);
    }

    ::testing::AssertionResult shows(std::string_view text, int timeout_ms = 20000) {
        if (tmux_wait_text(tmux, text, timeout_ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n"
                                             << tmux_capture_text(tmux);
    }
    // The client at w x h with its stamp search held while `hold` is there, so
    // that a send stays on its way while the test types.
    ::testing::AssertionResult start_held_client(int w, int h) {
        hold = root + "/stamp-hold";
        std::ofstream(hold) << "hold\n";
        Tmux_Spec spec = client_tmux_spec(data, w, h);
        spec.env["QEL_TEST_STAMP_HOLD"] = hold;
        if (!tmux_start(tmux, spec)) return ::testing::AssertionFailure() << "tmux did not start";
        return shows("online");
    }
    // The peer's announce, with its stamp cost, is heard.
    ::testing::AssertionResult hear_node_peer() {
        tmux_send_keys(tmux, {"2", "l"});
        return shows("node peer");
    }
    std::string hold;
    std::string status_line() {
        std::istringstream lines(tmux_capture_text(tmux));
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        return last;
    }
    // The text row of the open reply box.
    std::string reply_line() {
        std::istringstream lines(tmux_capture_text(tmux));
        std::string line;
        while (std::getline(lines, line))
            if (line.find("─reply to ") != std::string::npos) {
                std::getline(lines, line);
                return line;
            }
        return "";
    }
    ::testing::AssertionResult reply_line_reads(std::string_view words) {
        std::string got;
        if (wait_until([&] {
                got = reply_line();
                const std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
                if (words.empty())
                    return !got.empty() && got.find_first_of(letters) == std::string::npos;
                const std::size_t at = got.find(words);
                // The words alone: nothing but the box's edge before them and
                // blanks or the cursor after them.
                if (at == std::string::npos || at < 1) return false;
                const std::string before = got.substr(0, at);
                const std::string after = got.substr(at + words.size());
                return before.find_first_not_of(" │") == std::string::npos &&
                       after.find_first_of(letters) == std::string::npos;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "reply line \"" << got << "\" on:\n"
                                             << tmux_capture_text(tmux);
    }
    // The state marker of the newest outgoing bubble shown ("..." ">" ">>" "!").
    std::string last_outgoing_state() { return last_outgoing_state_in(tmux_capture_text(tmux)); }
    static std::string last_outgoing_state_in(const std::string& screen) {
        std::istringstream lines(screen);
        std::string line, state;
        while (std::getline(lines, line)) {
            if (line.find(" ->  ") == std::string::npos) continue;
            const std::size_t hops = line.find("hops=");
            if (hops == std::string::npos) continue;
            std::size_t at = line.find(' ', hops);
            if (at == std::string::npos) continue;
            const std::size_t end = line.find(' ', at + 1);
            state = line.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        }
        return state;
    }
    ::testing::AssertionResult bubble_state(std::string_view want, int seconds = 20) {
        std::string got;
        if (wait_until([&] { return (got = last_outgoing_state()) == want; }, seconds))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "state " << got << " on:\n"
                                             << tmux_capture_text(tmux);
    }
    // The client started with a copy of a page from a node that never
    // answers, and asked for that page with the URL entry.
    void fetch_page_with_a_cached_copy(const std::string& body) {
        Hash node_hash{};
        ASSERT_TRUE(hex_to_hash(SILENT_NODE, node_hash));
        Config config = client_config();
        ASSERT_TRUE(page_cache_save(config, node_hash, "/page/index.mu",
                                    std::vector<uint8_t>(body.begin(), body.end())));
        config_destroy_strings(config);
        ASSERT_TRUE(start_client());
        tmux_send_keys(tmux, {"g"});
        ASSERT_TRUE(shows("page URL"));
        tmux_send_keys(tmux, {"C-u"});
        tmux_send_text(tmux, SILENT_NODE + ":/page/index.mu");
        tmux_send_keys(tmux, {"Enter"});
        ASSERT_TRUE(shows("finding path"));
    }
    static inline const std::string SILENT_NODE = "00112233445566778899aabbccddeeff";

    // From any tab but Compose: Compose's address, method presses, message, Enter.
    void compose(const std::string& to, int method_presses, const std::string& text) {
        tmux_send_keys(tmux, {"5"});
        ASSERT_TRUE(shows("method: "));
        // Compose keeps its field with the keys; Tab cycles them.
        for (; compose_focus != 0; compose_focus = (compose_focus + 1) % 3)
            tmux_send_keys(tmux, {"Tab"});
        tmux_send_keys(tmux, {"C-u"});
        tmux_send_text(tmux, to);
        tmux_send_keys(tmux, {"Tab"});
        for (int i = 0; i < method_presses; ++i) tmux_send_keys(tmux, {"Right"});
        tmux_send_keys(tmux, {"Tab"});
        tmux_send_text(tmux, text);
        tmux_send_keys(tmux, {"Enter"});
        compose_focus = 2;
    }
    // Leaves Compose (runes are text there) for the Conversations tab.
    void to_conversations() {
        tmux_send_keys(tmux, {"BTab"});
        tmux_send_keys(tmux, {"1"});
        EXPECT_TRUE(shows("r rename  Enter reply"));
    }

    static constexpr uid_t NOBODY = 65534;
    std::string peer_data;
    Lxmf_Identity own{}, peer{};
    Tmux_Session tmux;
    std::vector<Child> children;
    int compose_focus = 0;
    // Wide enough for a conversation row of a 32-hex name and its count.
    int width = 150;
    int height = 30;
};

TEST_F(Client_Messaging, SendsByEachMethodAndTheBubbleFollows) {
    const std::string prop_log = start_prop_node();
    if (HasFailure()) return;
    start_node();
    ASSERT_TRUE(start_client());
    const std::string to = delivery_hex(peer);

    // The send starts; what follows may replace its status at once.
    compose(to, 0, "by link");
    EXPECT_TRUE(shows("sending (Direct)...") || shows("sent"));
    to_conversations();
    EXPECT_TRUE(bubble_state(">>"));
    EXPECT_TRUE(peer_holds("by link"));

    compose(to, 1, "by packet");
    to_conversations();
    EXPECT_TRUE(bubble_state(">"));
    EXPECT_TRUE(peer_holds("by packet"));

    // Right twice more: Propagated.
    compose(to, 1, "stored and forwarded");
    EXPECT_TRUE(shows("method: Propagate"));
    to_conversations();
    EXPECT_TRUE(
        wait_until([&] { return file_text(prop_log).find("upload") != std::string::npos; }));
    EXPECT_EQ(file_text(prop_log), "ready\nupload ok |stored and forwarded\n");
    EXPECT_TRUE(bubble_state(">"));
    quit_client();
}

// A recipient heard in an earlier run and gone since: its key, remembered on
// the bus, lets a propagated message, and a direct one that finds no path,
// go to the propagation node. A forged entry in the remembered keys, or a
// recipient never heard, still ends in "compose failed".
TEST_F(Client_Messaging, ARecipientHeardBeforeARestartGetsMessagesThroughThePropagationNode) {
    start_node();
    const std::string prop_log = start_prop_node();
    if (HasFailure()) return;
    ASSERT_TRUE(start_client());
    ASSERT_TRUE(hear_node_peer());
    quit_client();
    stop_node();

    ASSERT_TRUE(start_client());
    const std::string to = delivery_hex(peer);
    compose(to, 2, "while away");
    EXPECT_TRUE(shows("method: Propagate"));
    EXPECT_TRUE(wait_until([&] { return file_text(prop_log).find("upload") != std::string::npos; }))
        << tmux_capture_text(tmux);
    to_conversations();
    // Past the direct send's 45 s path step: it falls back to the node.
    compose(to, 1, "direct first");
    ASSERT_TRUE(shows("method: Direct"));
    ASSERT_TRUE(shows("sending (Direct)..."));
    set_clock(50);
    EXPECT_TRUE(wait_until([&] {
        return file_text(prop_log) == "ready\nupload ok |while away\nupload ok |direct first\n";
    })) << file_text(prop_log);
    to_conversations();

    // A key in the bus's keys file that does not give its destination.
    const Lxmf_Identity forged = make_identity_file(root + "/forged.identity");
    const Lxmf_Identity other = make_identity_file(root + "/other.identity");
    const Hash forged_to = delivery_destination_hash(forged.hash);
    Digest name{};
    sha256_digest(std::span(reinterpret_cast<const uint8_t*>("lxmf.delivery"), 13), name);
    std::ofstream keys(root + "/bus/keys", std::ios::binary | std::ios::app);
    keys.write(reinterpret_cast<const char*>(forged_to.data()), 16);
    keys.write(reinterpret_cast<const char*>(name.data()), 10);
    keys.write(reinterpret_cast<const char*>(other.public_key.data()), 64);
    keys.close();
    Lxmf_Identity never{};
    ASSERT_TRUE(identity_generate(never));
    const Hash never_to = delivery_destination_hash(never.hash);
    const struct {
        Hash to;
        int method_presses; // to Propagated
        std::string text;
    } refusals[] = {{forged_to, 2, "for the forged key"}, {never_to, 0, "for one never heard"}};
    for (const auto& r : refusals) {
        compose(hash_hex(r.to), r.method_presses, r.text);
        EXPECT_TRUE(shows("compose failed"));
        EXPECT_TRUE(wait_until([&] {
            for (const auto& m : stored(data))
                if (m.content == r.text && m.state == Message_State::Failed) return true;
            return false;
        })) << r.text;
        // The words given back stay in Compose's message.
        EXPECT_TRUE(shows("│" + r.text + "▌"));
        tmux_send_keys(tmux, {"C-u"});
        to_conversations();
    }
    EXPECT_EQ(file_text(prop_log), "ready\nupload ok |while away\nupload ok |direct first\n");
    quit_client();
}

// Three programs of the user on one bus (the client and two listeners) hear 3,000 destinations:
// the bus's keys file holds each once, and a recipient heard before them, gone since, is still
// there for the client's next start to send it a propagated message.
TEST_F(Client_Messaging, ThreeProgramsHearingThreeThousandDestinationsKeepEachKeyOnce) {
    start_node();
    const std::string prop_log = start_prop_node();
    if (HasFailure()) return;
    ASSERT_TRUE(start_client());
    ASSERT_TRUE(hear_node_peer());
    stop_node();
    // Listeners print what they heard now and then; each is stopped once it heard them all.
    std::vector<Child> listeners;
    for (const char* name : {"/listen-a", "/listen-b"}) {
        listeners.push_back(
            child_start(QEL_LISTEN_BIN, {"--data-dir", root + name, "--timeout", "300"}, env()));
        ASSERT_TRUE(child_wait_output(listeners.back(), delivery_hex(own), 20))
            << listeners.back().out;
    }
    constexpr int COUNT = 3000;
    const auto heard_all = [&](Child& listener) {
        child_wait_output(listener, "\n\n", 1);
        const std::size_t at = listener.out.rfind(" other=");
        return at != std::string::npos && std::stoi(listener.out.substr(at + 7)) >= COUNT;
    };
    const Lxmf_Identity flood = make_identity_file(root + "/flood.identity");
    std::set<std::string> crowd; // as the announcer names them
    for (int n = 0; static_cast<int>(crowd.size()) < COUNT; ++n) {
        const std::string aspect = std::to_string(n);
        const std::string_view aspects[] = {aspect};
        Hash hash{};
        ASSERT_TRUE(destination_hash_of(flood.hash, "flood", aspects, hash));
        if (hash[0] != 0xff) crowd.insert(std::string(hash.begin(), hash.end()));
    }
    children.push_back(
        child_start(TOOLS + "/announce_flood",
                    {rns_config, root + "/flood.identity", std::to_string(COUNT), "300"}, env()));
    for (Child& listener : listeners) {
        EXPECT_TRUE(wait_until([&] { return heard_all(listener); }, 240)) << listener.out;
        kill(listener.pid, SIGTERM);
        EXPECT_EQ(child_finish(listener, 20).status, 0);
    }

    std::map<std::string, int> records;
    const std::string keys = file_text(root + "/bus/keys");
    ASSERT_EQ(keys.size() % 90, 0u);
    for (std::size_t at = 0; at < keys.size(); at += 90) records[keys.substr(at, 16)]++;
    EXPECT_EQ(records.size() * 90, keys.size()) << "one record per destination";
    int flood_held = 0;
    for (const auto& [dest, count] : records) flood_held += crowd.count(dest) ? count : 0;
    EXPECT_EQ(flood_held, COUNT);
    const Hash to_hash = delivery_destination_hash(peer.hash);
    EXPECT_EQ(records[std::string(to_hash.begin(), to_hash.end())], 1);

    quit_client();
    ASSERT_TRUE(start_client());
    compose(delivery_hex(peer), 2, "after the crowd");
    EXPECT_TRUE(shows("method: Propagate"));
    EXPECT_TRUE(wait_until([&] {
        return file_text(prop_log) == "ready\nupload ok |after the crowd\n";
    })) << file_text(prop_log)
        << tmux_capture_text(tmux);
    quit_client();
}

// A keys file on the bus with another link, or one made read-only, is left alone, and the client's
// librns.log says so once.
TEST_F(Client_Messaging, AHardLinkedOrReadOnlyKeysFileIsSaidInTheLibraryLog) {
    const std::string keys = root + "/bus/keys", other = root + "/other-file";
    std::filesystem::create_directories(root + "/bus");
    std::filesystem::permissions(root + "/bus", std::filesystem::perms::owner_all);
    const struct {
        const char* said;
        std::function<bool()> make;
    } cases[] = {
        {": it has another link",
         [&] {
             std::ofstream(other) << "";
             return link(other.c_str(), keys.c_str()) == 0;
         }},
        {": it cannot be written",
         [&] {
             std::ofstream(keys) << "";
             return chmod(keys.c_str(), 0400) == 0;
         }},
    };
    start_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::filesystem::remove(keys);
        std::filesystem::remove(other);
        std::filesystem::remove(data + "/librns.log");
        ASSERT_TRUE(c.make());
        ASSERT_TRUE(start_client());
        ASSERT_TRUE(hear_node_peer());
        const std::string said = "not using the keys file " + keys + c.said;
        EXPECT_TRUE(wait_until([&] {
            return file_text(data + "/librns.log").find(said) != std::string::npos;
        })) << file_text(data + "/librns.log");
        quit_client();
        const std::string log = file_text(data + "/librns.log");
        EXPECT_EQ(log.find(said), log.rfind(said)) << log;
        EXPECT_EQ(std::filesystem::file_size(keys), 0u);
    }
}

// Ctrl+Q while another program of the user holds the bus's lock and does not write (`flock BUSDIR
// sleep 300`, also with its `sleep` stopped, or a shell under `flock` looping on short sleeps),
// with a key heard that waits for the lock: the client ends long before the holder lets go, and
// librns.log says how many keys were not written.
TEST_F(Client_Messaging, CtrlQBehindABusLockHolderThatDoesNotWriteEndsAndSaysTheKeysNotWritten) {
    start_node();
    for (const Bus_Lock_Holder how : {Bus_Lock_Holder::Sleeps, Bus_Lock_Holder::Stopped_Child,
                                      Bus_Lock_Holder::Loops_On_Sleep_0_3}) {
        SCOPED_TRACE(bus_lock_holder_name(how));
        std::filesystem::remove(data + "/librns.log");
        Bus_Lock lock;
        ASSERT_TRUE(bus_lock_take(lock, root + "/bus", how));
        ASSERT_TRUE(start_client());
        // New to this run: what the last one heard is not in the keys file.
        ASSERT_TRUE(hear_node_peer());
        tmux_send_keys(tmux, {"C-q"});
        EXPECT_EQ(tmux_wait_exit(tmux, 30000), std::optional<int>(0)) << tmux_capture_text(tmux);
        const std::string log = file_text(data + "/librns.log");
        EXPECT_NE(log.find("1 heard keys not written to the keys file in " + root + "/bus\n"),
                  std::string::npos)
            << log;
    }
}

// Ctrl+Q while the bus's lock is held by `flock BUSDIR COMMAND` whose command works 0.1 s and
// sleeps 0.9 s in turns, with a key heard that waits for the lock: the client waits until the
// command ends and writes the key.
TEST_F(Client_Messaging, CtrlQBehindAHolderWorkingInTurnsWaitsAndWritesTheHeardKey) {
    start_node();
    Bus_Lock lock;
    ASSERT_TRUE(bus_lock_take(lock, root + "/bus", Bus_Lock_Holder::Works_In_Turns));
    ASSERT_TRUE(start_client());
    ASSERT_TRUE(hear_node_peer());
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux, 30000), std::optional<int>(0)) << tmux_capture_text(tmux);
    const std::string log = file_text(data + "/librns.log");
    EXPECT_EQ(log.find("not written"), std::string::npos) << log;
    EXPECT_EQ(key_file_records_for(root + "/bus/keys", delivery_hex(peer)), 1);
}

// Ctrl+Q behind another program that holds the bus's lock and works on: the screen is given back
// at once, and Ctrl+C while the client waits for that write ends the wait; the client then ends as
// a quit does, saying in librns.log how many keys were not written.
TEST_F(Client_Messaging, CtrlQBehindAWritingHolderGivesTheScreenBackAndCtrlCEndsTheWait) {
    start_node();
    Bus_Lock lock;
    ASSERT_TRUE(bus_lock_take(lock, root + "/bus", Bus_Lock_Holder::Spins));
    ASSERT_TRUE(start_client());
    ASSERT_TRUE(hear_node_peer());
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(wait_until([&] {
        return tmux_capture_text(tmux).find("Conversations") == std::string::npos;
    })) << tmux_capture_text(tmux);
    // Ctrl+C on a terminal given back: SIGINT to the client (the pane's own
    // shell, not an interactive one, would end with it too).
    const pid_t client = tmux_program_pid(tmux);
    ASSERT_GT(client, 0);
    kill(client, SIGINT);
    EXPECT_EQ(tmux_wait_exit(tmux, 30000), std::optional<int>(0)) << tmux_capture_text(tmux);
    const std::string log = file_text(data + "/librns.log");
    EXPECT_NE(log.find("1 heard keys not written to the keys file in " + root + "/bus\n"),
              std::string::npos)
        << log;
}

TEST_F(Client_Messaging, AFourLinePasteIsSentAsOneMessageWithItsLineBreaks) {
    start_node();
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("method: "));
    // The address pasted with a line break after it: the break is left out
    // and sends nothing.
    tmux_paste(tmux, delivery_hex(peer) + "\n");
    tmux_send_keys(tmux, {"Tab", "Tab"});
    tmux_paste(tmux, "first line\nsecond line\nthird line\nfourth line");
    // Each line on a row of its own in the message box.
    EXPECT_TRUE(shows("\u2502\u2502fourth line\u258C"));
    for (const char* line : {"first line", "second line", "third line"})
        EXPECT_NE(tmux_capture_text(tmux).find("\u2502\u2502" + std::string(line) + " "),
                  std::string::npos)
            << tmux_capture_text(tmux);
    EXPECT_EQ(tmux_capture_text(tmux).find("sending"), std::string::npos);
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("first line\nsecond line\nthird line\nfourth line"));
    EXPECT_EQ(stored(peer_data).size(), 1u);
    quit_client();
}

TEST_F(Client_Messaging, SentStaysOverTheAnnounceThatFollowsIt) {
    start_node();
    // "sent" stays its 8 s however long the looks take: the clock moves when
    // the test moves it.
    stop_clock(0);
    ASSERT_TRUE(start_client());
    compose(delivery_hex(peer), 0, "by link");
    ASSERT_TRUE(peer_holds("by link"));
    // The send job announces right after the message went: "sent" stays,
    // and the stats line counts the announce.
    EXPECT_TRUE(wait_until([&] { return status_line().ends_with(" sent"); }, 20)) << status_line();
    to_conversations();
    EXPECT_TRUE(bubble_state(">>"));
    EXPECT_TRUE(status_line().ends_with(" sent")) << status_line();
    stop_clock(9);
    tmux_send_keys(tmux, {"7"});
    EXPECT_TRUE(shows("ann:2"));
    EXPECT_EQ(tmux_capture_text(tmux).find("announced (#"), std::string::npos);
    quit_client();
}

// A link in place of the peer's folder was passed over at the start; the
// message sent to that peer is stored in a folder of the client's own, and
// what the link leads to stays as it was.
TEST_F(Client_Messaging, AMessageToAPeerWhoseFolderIsALinkIsNotWrittenThroughIt) {
    seed_received({"kept elsewhere"});
    const std::string outside = root + "/outside";
    const std::string folder = data + "/conversations/" + delivery_hex(peer);
    std::filesystem::rename(folder, outside);
    std::filesystem::create_directory_symlink(outside, folder);
    const std::string history = file_text(outside + "/messages.msgpack");
    ASSERT_FALSE(history.empty());

    ASSERT_TRUE(start_client());
    compose(delivery_hex(peer), 0, "not through the link");
    EXPECT_TRUE(wait_until([&] {
        return std::filesystem::is_directory(folder) && !std::filesystem::is_symlink(folder);
    }));
    // Not sent (no path to the peer): the send, or its words given back,
    // hold the first Ctrl+Q.
    quit_client(true);
    EXPECT_EQ(file_text(outside + "/messages.msgpack"), history);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(std::filesystem::is_symlink(folder));
    const std::vector<Stored_Message> kept = stored(data);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].content, "not through the link");
}

// A conversation file the client may not open stays as it is, the failed
// save says so, and once the file can be read the message sent meanwhile is
// merged into it.
TEST_F(Client_Messaging, AConversationFileThatCannotBeOpenedStaysAndIsMergedLater) {
    seed_received({"old one", "old two"});
    const std::string folder = data + "/conversations/" + delivery_hex(peer);
    const std::string file = folder + "/messages.msgpack";
    const std::string history = file_text(file);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);

    // The start notice stays its 8 s of a clock that moves only when the test
    // moves it, however slow the start.
    stop_clock(0);
    ASSERT_TRUE(start_client(true, "cannot read " + file + ": Permission denied"));
    compose(delivery_hex(peer), 0, "new meanwhile");
    EXPECT_TRUE(
        shows("could not save conversation with " + delivery_hex(peer) + ": Permission denied"));
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        return out;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"messages.msgpack"});
    EXPECT_EQ(file_text(file), history);

    // Readable again: the next try merges and writes it.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    stop_clock(6);
    EXPECT_TRUE(wait_until([&] { return stored(data).size() == 3; }));
    // Not sent (no path to the peer): the send, or its words given back,
    // hold the first Ctrl+Q.
    quit_client(true);
    std::vector<std::string> texts;
    for (const Stored_Message& m : stored(data)) texts.push_back(m.content);
    EXPECT_EQ(texts, (std::vector<std::string>{"old one", "old two", "new meanwhile"}));
    EXPECT_EQ(names(), std::vector<std::string>{"messages.msgpack"});
}

TEST_F(Client_Messaging, ReceivesReadsAnswersRenamesAndKeepsItAcrossARestart) {
    ASSERT_TRUE(start_client());
    // The peer's identity sends us a message and leaves; its node then runs.
    Child sender = child_start(
        TOOLS + "/net_test_peer",
        {rns_config, peer_data + "/identity", "send", delivery_hex(own), "link", "", "first words"},
        env());
    EXPECT_EQ(child_finish(sender, 60).status, 0);
    tmux_send_keys(tmux, {"1"});
    // The list is 48 columns at most: the 32-hex label gives way to the
    // count and the age.
    ASSERT_TRUE(shows("* " + delivery_hex(peer).substr(0, 30)));
    EXPECT_TRUE(shows(" (1)  "));
    // Reading: the list moves onto the conversation, which marks it read.
    tmux_send_keys(tmux, {"Down"});
    EXPECT_TRUE(
        wait_until([&] { return tmux_capture_text(tmux).find("(1)") == std::string::npos; }));
    EXPECT_TRUE(shows("first words"));
    start_node();

    // A reply to the message, answered by its id.
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("─reply to "));
    EXPECT_TRUE(shows(" via Direct─"));
    tmux_send_text(tmux, "and mine");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(bubble_state(">>"));
    EXPECT_TRUE(peer_holds("and mine"));

    // A rename, and the filter, once the reply line is closed.
    tmux_send_keys(tmux, {"Escape"});
    // Apart, or the terminal reads Escape and "r" as one Alt+r.
    EXPECT_TRUE(wait_until(
        [&] { return tmux_capture_text(tmux).find("─reply to ") == std::string::npos; }));
    tmux_send_keys(tmux, {"r"});
    ASSERT_TRUE(shows("rename contact  Enter save"));
    tmux_send_keys(tmux, {"C-u"});
    tmux_send_text(tmux, "Bobby Tables");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("contact renamed"));
    EXPECT_TRUE(shows(">   Bobby Tables"));
    tmux_send_keys(tmux, {"/"});
    tmux_send_text(tmux, "zz");
    EXPECT_TRUE(shows("filter: zz"));
    EXPECT_TRUE(shows("Select a conversation"));
    tmux_send_keys(tmux, {"BSpace", "BSpace"});
    tmux_send_text(tmux, "TABLES");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("filter: TABLES"));
    EXPECT_TRUE(shows(">   Bobby Tables"));
    quit_client();

    stop_node();
    Digest incoming{};
    for (const auto& m : stored(data))
        if (m.content == "first words") incoming = m.id;
    ASSERT_NE(incoming, Digest{});
    bool answered = false;
    for (const auto& m : stored(peer_data))
        if (m.content == "and mine") answered = m.has_reply_to && m.reply_to == incoming;
    EXPECT_TRUE(answered);

    // Read and renamed after a restart too.
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1"});
    EXPECT_TRUE(shows("  Bobby Tables  "));
    EXPECT_EQ(tmux_capture_text(tmux).find("(1)"), std::string::npos);
    quit_client();
}

TEST_F(Client_Messaging, RepliesToTheChosenMessageAndTheLineStaysForMore) {
    seed_received({"first", "second", "third"});
    start_node();
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("third"));
    tmux_send_keys(tmux, {","});
    tmux_send_keys(tmux, {","});
    ASSERT_TRUE(shows("message 1/3 selected  Enter reply"));
    tmux_send_keys(tmux, {"Enter"});
    // The line names the method the reply goes by.
    ASSERT_TRUE(shows(" via Direct─"));
    // The chosen message keeps its mark while the line is open.
    const std::string screen = tmux_capture_text(tmux);
    const std::size_t first = screen.find("first");
    ASSERT_NE(first, std::string::npos);
    const std::size_t line = screen.rfind('\n', screen.rfind('\n', first) - 1);
    EXPECT_NE(screen.substr(line, first - line).find(">ok <-"), std::string::npos) << screen;
    tmux_send_text(tmux, "to the first");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("to the first"));
    EXPECT_TRUE(bubble_state(">>"));

    // The next words go into the open line, not to the keys: "r" renames nothing.
    tmux_send_text(tmux, "r and more");
    EXPECT_TRUE(shows("r and more"));
    EXPECT_TRUE(shows(" via Direct─"));
    EXPECT_EQ(tmux_capture_text(tmux).find("rename contact"), std::string::npos);
    quit_client(true);

    stop_node();
    Digest first_id{};
    first_id.fill(0x31);
    bool answered = false;
    for (const auto& m : stored(peer_data))
        if (m.content == "to the first") answered = m.has_reply_to && m.reply_to == first_id;
    EXPECT_TRUE(answered);
}

// Words typed while a reply is on its way are the next message, never joined
// to it; a send that fails gives its words back in front of them.
TEST_F(Client_Messaging, WordsTypedWhileAReplyIsSentAreTheNextMessageAlone) {
    seed_received({"hello"});
    start_node({"cost", "1"});
    ASSERT_TRUE(start_held_client(width, height));
    ASSERT_TRUE(hear_node_peer());
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("hello"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows(" via Direct─"));

    tmux_send_text(tmux, "alpha");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(bubble_state("..."));
    tmux_send_text(tmux, "beta");
    EXPECT_TRUE(reply_line_reads("beta"));
    std::filesystem::remove(hold);
    EXPECT_TRUE(peer_holds("alpha"));
    EXPECT_TRUE(bubble_state(">>"));
    EXPECT_TRUE(reply_line_reads("beta"));
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("beta"));
    EXPECT_TRUE(wait_until([&] { return stored(peer_data).size() == 2; }));

    // A send held until its stamp times out fails: its words come back in
    // front of those typed since, and go once sent again.
    std::ofstream(hold) << "hold\n";
    EXPECT_TRUE(bubble_state(">>"));
    EXPECT_TRUE(reply_line_reads(""));
    tmux_send_text(tmux, "gamma");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(bubble_state("..."));
    tmux_send_text(tmux, "delta");
    EXPECT_TRUE(reply_line_reads("delta"));
    set_clock(700);
    EXPECT_TRUE(shows("stamp timeout: message back in the reply line"));
    EXPECT_TRUE(reply_line_reads("gamma delta"));
    std::filesystem::remove(hold);
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("gamma delta"));
    EXPECT_TRUE(bubble_state(">>"));
    quit_client();
    stop_node();
    std::multiset<std::string> got;
    for (const auto& m : stored(peer_data)) got.insert(m.content);
    EXPECT_EQ(got, (std::multiset<std::string>{"alpha", "beta", "gamma delta"}));
}

// Words a failed reply gives back keep the message they answer: Enter on
// their conversation opens them answering it still, which the status names,
// the first Ctrl+Q opens the reply line with them, and both reach the peer
// answering the message chosen, not their own failed copy.
TEST_F(Client_Messaging, WordsGivenBackStillAnswerTheirMessage) {
    seed_received({"q1 first", "q2 second"});
    start_node({"cost", "1"});
    ASSERT_TRUE(start_held_client(width, height));
    ASSERT_TRUE(hear_node_peer());
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("q2 second"));
    // A reply to q1, sent with its stamp held and the line closed, fails
    // once the clock is past the stamp's time; its words come back by the
    // key and reach the peer still answering q1. q1 is the first of q1 and
    // q2, then of those, the failed copy and the one sent.
    const struct {
        std::string words;
        int messages;
        int64_t clock;
        const char* key;
        std::string status;
    } rounds[] = {
        {"answer to q1", 2, 700, "Enter", "reply to message 1/3  Enter send  Esc cancel"},
        {"again to q1", 4, 1500, "C-q", "unsent message: Ctrl+Q again quits"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.key);
        std::ofstream(hold) << "hold\n";
        for (int i = 1; i < r.messages; ++i) tmux_send_keys(tmux, {","});
        ASSERT_TRUE(shows("message 1/" + std::to_string(r.messages) + " selected  Enter reply"));
        tmux_send_keys(tmux, {"Enter"});
        ASSERT_TRUE(shows(" via Direct─"));
        tmux_send_text(tmux, r.words);
        tmux_send_keys(tmux, {"Enter"});
        ASSERT_TRUE(bubble_state("..."));
        tmux_send_keys(tmux, {"Escape"});
        ASSERT_TRUE(wait_until([&] { return reply_line().empty(); }));
        set_clock(r.clock);
        ASSERT_TRUE(shows("stamp timeout: message back in the reply line to"));
        EXPECT_TRUE(reply_line().empty());

        tmux_send_keys(tmux, {r.key});
        EXPECT_TRUE(shows(r.status));
        ASSERT_TRUE(reply_line_reads(r.words));
        std::filesystem::remove(hold);
        tmux_send_keys(tmux, {"Enter"});
        EXPECT_TRUE(peer_holds(r.words));
        ASSERT_TRUE(bubble_state(">>"));
        // The line stays open after the send; Esc closes it empty.
        tmux_send_keys(tmux, {"Escape"});
        ASSERT_TRUE(wait_until([&] { return reply_line().empty(); }));
    }
    quit_client();
    stop_node();
    Digest q1{};
    q1.fill(0x31);
    std::map<std::string, std::string> answered;
    for (const auto& m : stored(peer_data))
        answered[m.content] = m.has_reply_to ? bytes_hex(m.reply_to) : "none";
    EXPECT_EQ(answered, (std::map<std::string, std::string>{{"answer to q1", bytes_hex(q1)},
                                                            {"again to q1", bytes_hex(q1)}}));
}

// A message chosen in one conversation is not answered from another the
// filter moves to: the reply there answers that one's newest message.
TEST_F(Client_Messaging, AReplyAfterTheFilterMovesOnAnswersNoMessageChosenElsewhere) {
    Hash alice{};
    alice.fill(0xa1);
    seed_conversation(delivery_destination_hash(peer.hash), {"b one", "b two", "b three"}, 0x31,
                      900, "Bob");
    seed_conversation(alice, {"a one", "a two", "a three"}, 0x41, 600, "Alice");
    start_node();
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("a three"));
    tmux_send_keys(tmux, {","});
    tmux_send_keys(tmux, {","});
    ASSERT_TRUE(shows("message 1/3 selected  Enter reply"));
    tmux_send_keys(tmux, {"/"});
    tmux_send_text(tmux, "Bob");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("b three"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("─reply to Bob"));
    tmux_send_text(tmux, "yes");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("yes"));
    EXPECT_TRUE(bubble_state(">>"));
    quit_client();
    stop_node();
    Digest newest{};
    newest.fill(0x33);
    bool found = false;
    for (const auto& m : stored(peer_data))
        if (m.content == "yes") {
            found = true;
            EXPECT_TRUE(m.has_reply_to);
            EXPECT_EQ(bytes_hex(m.reply_to), bytes_hex(newest));
        }
    EXPECT_TRUE(found);
}

// A run of combining marks takes no column: the words after ten thousand of
// them are still in the bubble.
TEST_F(Client_Messaging, WordsAfterTenThousandCombiningMarksShow) {
    std::string marked = "a";
    for (int i = 0; i < 10000; ++i) marked += "\xCC\x81";
    seed_received({marked + " words after the marks"});
    ASSERT_TRUE(tmux_start(tmux, client_tmux_spec(data, 80, 24)));
    tmux_send_keys(tmux, {"1"});
    EXPECT_TRUE(shows("words after the marks"));
    quit_client();
}

// A message taller than the pane is read a pane at a time at 80 x 24: every
// line of it comes on screen by keys.
TEST_F(Client_Messaging, EveryLineOfAMessageTallerThanThePaneIsReachedByKeys) {
    std::string tall;
    for (int i = 1; i <= 60; ++i) tall += (i < 10 ? "line 0" : "line ") + std::to_string(i) + "\n";
    tall.pop_back();
    seed_received({tall, "short one"});
    ASSERT_TRUE(tmux_start(tmux, client_tmux_spec(data, 80, 24)));
    tmux_send_keys(tmux, {"1"});
    // The list opens on the conversation at its newest message; Home shows
    // it from its top.
    ASSERT_TRUE(shows("short one"));
    tmux_send_keys(tmux, {"Home"});
    ASSERT_TRUE(shows("line 19"));
    std::set<std::string> seen;
    const struct {
        const char* key;
        const char* shown;
    } steps[] = {{"NPage", "line 39"},   {"NPage", "line 59"}, {"NPage", "line 60"},
                 {"NPage", "short one"}, {"PPage", "line 41"}, {"Home", "line 01"},
                 {"End", "short one"}};
    // Each step brings a line the screen did not show before.
    for (const auto& s : steps) {
        tmux_send_keys(tmux, {s.key});
        ASSERT_TRUE(shows(s.shown)) << s.key;
        const std::string screen = tmux_capture_text(tmux);
        for (std::size_t at = screen.find("line "); at != std::string::npos;
             at = screen.find("line ", at + 1))
            seen.insert(screen.substr(at, 7));
    }
    for (int i = 1; i <= 60; ++i)
        EXPECT_TRUE(seen.count((i < 10 ? "line 0" : "line ") + std::to_string(i))) << i;
    quit_client();
}

TEST_F(Client_Messaging, ReplyDraftIsKeptWhenAFailedFetchOpensACachedPage) {
    seed_received({"hello"});
    const std::string cached = "Cached copy body";
    fetch_page_with_a_cached_copy(cached);
    if (HasFatalFailure()) return;
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("hello"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("─reply to "));
    tmux_send_text(tmux, "draft words");
    ASSERT_TRUE(shows("draft words"));
    // The fetch fails and the client has its copy ready, but while the user
    // types it does not pull them to the Page tab, where the next keys would
    // run as commands.
    set_clock(60);
    ASSERT_TRUE(shows("cached /page/index.mu"));
    EXPECT_TRUE(shows("─reply to "));
    tmux_send_text(tmux, " go");
    EXPECT_TRUE(shows("draft words go"));
    // The copy is there when the user goes to look (a click on "Page"), and
    // the draft stays.
    tmux_send_bytes(tmux, "\033[<0;27;1M");
    EXPECT_TRUE(shows(cached));
    tmux_send_keys(tmux, {"1"});
    EXPECT_TRUE(shows("draft words go"));
    quit_client(true);
}

TEST_F(Client_Messaging, ComposeTypingIsKeptWhenAFailedFetchOpensACachedPage) {
    width = 80;
    height = 24;
    Config config = client_config();
    const std::string pages = config_download_dir(config);
    config_destroy_strings(config);
    auto files = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(pages))
            names.insert(e.path().filename().string());
        return names;
    };
    fetch_page_with_a_cached_copy("copy");
    if (HasFatalFailure()) return;
    // Both text fields, with the Page tab's command letters in them.
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("method: "));
    tmux_send_text(tmux, "ads");
    tmux_send_keys(tmux, {"Tab", "Tab"});
    tmux_send_text(tmux, "words sd");
    ASSERT_TRUE(shows("words sd"));
    set_clock(60);
    EXPECT_TRUE(shows("cached /page/index.mu"));
    const std::set<std::string> before = files();
    tmux_send_text(tmux, "ds eg");
    tmux_send_keys(tmux, {"Tab"});
    tmux_send_text(tmux, "sd");
    EXPECT_TRUE(shows("words sdds eg"));
    EXPECT_TRUE(shows("adssd"));
    EXPECT_TRUE(shows("method: "));
    EXPECT_EQ(files(), before);
    quit_client(true);
}

TEST_F(Client_Messaging, TheEditorKeepsItsLinesWhenAFetchEndsMeanwhile) {
    std::filesystem::create_directories(data + "/pages");
    std::ofstream(data + "/pages/mine.mu") << "my page\n";
    fetch_page_with_a_cached_copy("copy");
    if (HasFatalFailure()) return;
    // While the fetch runs, a page of one's own from the search, edited.
    tmux_send_keys(tmux, {"C-f"});
    ASSERT_TRUE(shows("conversations peers pages files"));
    tmux_send_text(tmux, "mine.mu");
    ASSERT_TRUE(shows("[page] mine.mu"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("/page/mine.mu  [view]"));
    tmux_send_keys(tmux, {"e"});
    ASSERT_TRUE(shows("/page/mine.mu  [edit]"));
    tmux_send_text(tmux, "new ");
    ASSERT_TRUE(shows("new my page"));
    // The fetch fails; its cached copy does not replace the editor.
    set_clock(60);
    EXPECT_TRUE(wait_until([&] {
        const std::string screen = tmux_capture_text(tmux);
        return screen.find("path not found") != std::string::npos ||
               screen.find("cached /page/index.mu") != std::string::npos;
    })) << tmux_capture_text(tmux);
    tmux_send_text(tmux, "x");
    EXPECT_TRUE(shows("new xmy page"));
    tmux_send_keys(tmux, {"C-s"});
    EXPECT_TRUE(shows("saved "));
    std::ifstream saved(data + "/pages/mine.mu");
    std::string first;
    std::getline(saved, first);
    EXPECT_EQ(first, "new xmy page");
    quit_client();
}

TEST_F(Client_Messaging, AReplyFinishedAfterAnotherConversationOpensReachesItsOwnPeer) {
    seed_received({"hello"});
    // Carol: a peer the client has heard of, with no conversation yet.
    Peer_Entry carol;
    carol.hash.fill(0x5c);
    carol.identity_hash.fill(0x5d);
    carol.name = "Carol";
    carol.last_seen = wall_clock_seconds();
    ASSERT_TRUE(peers_spill_upsert(data + "/peers.msgpack", carol));
    start_node();
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("hello"));
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("Enter send  Esc cancel"));
    tmux_send_text(tmux, "for the first peer");
    // The line takes the digits: away by a click on the tab bar, then Enter
    // on Carol in the LXMF list opens her conversation.
    const std::string screen = tmux_capture_text(tmux);
    const std::string bar = screen.substr(0, screen.find('\n'));
    const std::size_t at = bar.find("Network");
    ASSERT_NE(at, std::string::npos) << screen;
    tmux_send_bytes(tmux, "\033[<0;" + std::to_string(at + 2) + ";1M");
    ASSERT_TRUE(shows("View: NomadNet"));
    tmux_send_keys(tmux, {"l"});
    ASSERT_TRUE(shows("Carol"));
    tmux_send_keys(tmux, {"/"});
    tmux_send_text(tmux, "Carol");
    tmux_send_keys(tmux, {"Enter", "Enter"});
    ASSERT_TRUE(shows("opened LXMF conversation"));
    // Carol's conversation is shown; the box still names the reply's own.
    const std::string opened = tmux_capture_text(tmux);
    const std::size_t box = opened.find("─reply to ");
    EXPECT_NE(box, std::string::npos) << opened;
    if (box != std::string::npos) {
        EXPECT_EQ(opened.substr(box, opened.find('\n', box) - box).find("Carol"), std::string::npos)
            << opened;
    }
    EXPECT_NE(opened.find("for the first peer"), std::string::npos) << opened;
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("for the first peer"));
    quit_client();
}

TEST_F(Client_Messaging, VerifiesAnnouncedSendersAndRejectsForgeriesAcrossARestart) {
    // The peer's node announces; the client keeps its signing key.
    start_node();
    ASSERT_TRUE(start_client());
    const Hash peer_address = delivery_destination_hash(peer.hash);
    ASSERT_TRUE(wait_until([&] {
        for (const Peer_Entry& p : peers_spill_load_all(data + "/peers.msgpack"))
            if (p.hash == peer_address && p.key) return true;
        return false;
    })) << "the announced key is not in the peer file";

    make_identity_file(root + "/mallory.identity");
    auto send = [&](const std::string& identity, const std::string& text,
                    std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {rns_config, identity, "send", delivery_hex(own),
                                         "link",     "",       text};
        args.insert(args.end(), extra.begin(), extra.end());
        Child sender = child_start(TOOLS + "/net_test_peer", args, env());
        EXPECT_EQ(child_finish(sender, 60).status, 0) << text;
    };
    auto check_forgery_rejected = [&](const std::string& text) {
        send(root + "/mallory.identity", text, {"0", "claim=" + delivery_hex(peer)});
        EXPECT_TRUE(shows("signature rejected"));
        EXPECT_EQ(tmux_capture_text(tmux).find(text), std::string::npos);
    };
    // Every incoming bubble on the screen is verified ("ok", never "?").
    auto all_verified = [&](std::size_t want) {
        const std::string screen = tmux_capture_text(tmux);
        std::size_t ok = 0;
        for (std::size_t at = screen.find("ok <-"); at != std::string::npos;
             at = screen.find("ok <-", at + 1))
            ++ok;
        return ok == want && screen.find("? <-") == std::string::npos;
    };

    send(peer_data + "/identity", "really from the peer");
    tmux_send_keys(tmux, {"1"});
    ASSERT_TRUE(shows("(1)"));
    tmux_send_keys(tmux, {"Down"});
    ASSERT_TRUE(shows("really from the peer"));
    EXPECT_TRUE(wait_until([&] { return all_verified(1); })) << tmux_capture_text(tmux);
    check_forgery_rejected("forged under the peer's address");
    quit_client();

    // After a restart, with the peer's node gone and so no new announce, the key
    // comes from the peer file.
    stop_node();
    ASSERT_TRUE(start_client());
    send(peer_data + "/identity", "still the peer");
    tmux_send_keys(tmux, {"1"});
    tmux_send_keys(tmux, {"Down"});
    ASSERT_TRUE(shows("still the peer"));
    EXPECT_TRUE(wait_until([&] { return all_verified(2); })) << tmux_capture_text(tmux);
    check_forgery_rejected("forged again");
    quit_client();
    for (const auto& m : stored(data)) {
        EXPECT_TRUE(m.verified) << m.content;
        EXPECT_EQ(m.content.find("forged"), std::string::npos) << m.content;
    }
}

TEST_F(Client_Messaging, MeetsTheStampCostThePeerAnnounced) {
    start_node({"cost", "16"});
    // Held, so that even a fast build is seen stamping.
    ASSERT_TRUE(start_held_client(width, 30));
    const std::string text = "worth it";
    compose(delivery_hex(peer), 0, text);
    // The clock moves only once the send has set its status.
    ASSERT_TRUE(shows("sending (Direct)..."));
    to_conversations();
    // Past the message's 8 s the status shows the session's own text;
    // the bubble of the same frame is still sending.
    set_clock(9);
    tmux_send_keys(tmux, {"0"});
    std::string bubble;
    EXPECT_TRUE(wait_until([&] {
        const std::string screen = tmux_capture_text(tmux);
        const std::size_t last_row = screen.rfind("Qel TUI");
        if (last_row == std::string::npos ||
            screen.find("computing stamp", last_row) == std::string::npos)
            return false;
        bubble = last_outgoing_state_in(screen);
        return true;
    })) << tmux_capture_text(tmux);
    EXPECT_EQ(bubble, "...");
    std::filesystem::remove(hold);
    // A stamp of this cost takes seconds, more under a sanitizer.
    EXPECT_TRUE(bubble_state(">>", 90));
    EXPECT_TRUE(peer_holds(text));
    quit_client();
    stop_node();
    const std::vector<Stored_Message> got = stored(peer_data);
    ASSERT_FALSE(got.empty());
    for (const auto& m : got) EXPECT_TRUE(m.stamped) << m.content;
}

TEST_F(Client_Messaging, ConfigTabNamesSavesAndRestarts) {
    ASSERT_TRUE(start_client());
    Child listen =
        child_start(QEL_LISTEN_BIN, {"--data-dir", root + "/listen", "--timeout", "40"}, env());
    ASSERT_TRUE(child_wait_output(listen, delivery_hex(own), 20)) << listen.out;
    tmux_send_keys(tmux, {"6"});
    ASSERT_TRUE(shows("Name: Anonymous"));
    tmux_send_keys(tmux, {"Enter", "C-u"});
    tmux_send_text(tmux, "Grace Hopper");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("Name: Grace Hopper"));
    tmux_send_keys(tmux, {"C-r"});
    EXPECT_TRUE(child_wait_output(listen, "Grace Hopper", 20)) << listen.out;

    // Save: the file holds the name.
    for (int i = 0; i < 12; ++i) tmux_send_keys(tmux, {"Down"});
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("config saved"));
    Config saved = config_default();
    config_apply_cli_overrides(saved, data, "", rns_config);
    ASSERT_TRUE(config_load(saved));
    EXPECT_EQ(saved.display_name, "Grace Hopper");
    config_destroy_strings(saved);

    // Restart: a new session, which has announced once, with the same
    // address. Its Online event may replace the restart's status at once.
    tmux_send_keys(tmux, {"Up", "Enter"});
    set_clock(9);
    tmux_send_keys(tmux, {"0"});
    EXPECT_TRUE(shows("ann:1"));
    EXPECT_TRUE(shows(delivery_hex(own)));
    quit_client();
    kill(listen.pid, SIGTERM);
    child_finish(listen, 10);
}

// A refusal ("send busy") answers no send, whenever it is read, even beside
// the held send's "sent": Compose never holds the sent words again, and the
// peer gets each message once.
TEST_F(Client_Messaging, ABusyRefusalBesideTheFinishOfTheHeldSendSendsNothingTwice) {
    start_node({"cost", "1"});
    width = 80;
    height = 24;
    ASSERT_TRUE(start_held_client(width, height));
    ASSERT_TRUE(hear_node_peer());
    compose(delivery_hex(peer), 1, "alpha");
    ASSERT_TRUE(shows("sending (Opportunistic)..."));
    tmux_send_text(tmux, "beta");
    ASSERT_TRUE(shows("beta"));
    // Refused at Enter while held, the hold let go at once: the refusal is
    // read beside or before the finish (or, when the finish comes first,
    // "beta" is simply sent).
    tmux_send_keys(tmux, {"Enter"});
    std::filesystem::remove(hold);
    EXPECT_TRUE(peer_holds("alpha"));
    EXPECT_TRUE(shows("sent"));
    EXPECT_EQ(tmux_capture_text(tmux).find("alpha"), std::string::npos) << tmux_capture_text(tmux);
    // Refused, "beta" waits in Compose for its own Enter.
    if (tmux_capture_text(tmux).find("beta") != std::string::npos) tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(peer_holds("beta"));
    quit_client();
    stop_node();
    std::multiset<std::string> got;
    for (const auto& m : stored(peer_data)) got.insert(m.content);
    EXPECT_EQ(got, (std::multiset<std::string>{"alpha", "beta"}));
}

// A restart of the network stack ends a send under way: its words are back in
// Compose at once and the status says so; a send refused later ("page busy")
// brings nothing of it back again.
TEST_F(Client_Messaging, ASendEndedByARestartGivesItsWordsBackAtOnceAndOnce) {
    start_node({"cost", "1"});
    width = 80;
    height = 24;
    ASSERT_TRUE(start_held_client(width, height));
    ASSERT_TRUE(hear_node_peer());
    compose(delivery_hex(peer), 0, "first words");
    ASSERT_TRUE(shows("sending (Direct)..."));
    // Config: "Restart Network Stack". Back Tab leaves Compose's field.
    tmux_send_keys(tmux, {"BTab", "6"});
    ASSERT_TRUE(shows("Restart Network Stack"));
    for (int i = 0; i < 11; ++i) tmux_send_keys(tmux, {"Down"});
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("network stack restarted; send ended: message back in Compose"));
    tmux_send_keys(tmux, {"5"});
    EXPECT_TRUE(shows("first words"));
    tmux_send_keys(tmux, {"C-u"});
    EXPECT_TRUE(wait_until(
        [&] { return tmux_capture_text(tmux).find("first words") == std::string::npos; }));

    // A page on its way: the next send is refused as "page busy".
    tmux_send_keys(tmux, {"BTab", "3", "g"});
    ASSERT_TRUE(shows("page URL"));
    tmux_send_keys(tmux, {"C-u"});
    tmux_send_text(tmux, SILENT_NODE + ":/page/index.mu");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("finding path"));
    tmux_send_keys(tmux, {"5"});
    ASSERT_TRUE(shows("method: Direct"));
    tmux_send_text(tmux, "second part");
    // Refused: the words stay (the status line shows the page's progress).
    // The pass of the key after it reads the refusal.
    tmux_send_keys(tmux, {"Enter"});
    tmux_send_text(tmux, "!");
    EXPECT_TRUE(shows("second part!"));
    EXPECT_EQ(tmux_capture_text(tmux).find("first words"), std::string::npos)
        << tmux_capture_text(tmux);
    tmux_send_keys(tmux, {"C-u"});
    quit_client();
    stop_node();
    EXPECT_TRUE(stored(peer_data).empty());
}

// A failed reply waits in the reply line while the user types in the filter:
// the keys stay in the filter and nothing is sent.
TEST_F(Client_Messaging, AFailedReplyLeavesTheFilterItsKeys) {
    Hash ghost{};
    ghost.fill(0x66);
    seed_conversation(ghost, {"boo"}, 0x51, 600, "Ghost");
    width = 80;
    height = 24;
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1", "Enter"});
    ASSERT_TRUE(shows("reply to Ghost"));
    tmux_send_text(tmux, "hello ghost");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("sending (Direct)..."));
    // Each key alone: Escape and a key together are read as Alt and the key.
    tmux_send_keys(tmux, {"Escape"});
    ASSERT_TRUE(wait_until(
        [&] { return tmux_capture_text(tmux).find("reply to Ghost") == std::string::npos; }));
    tmux_send_keys(tmux, {"/"});
    tmux_send_text(tmux, "zz");
    ASSERT_TRUE(shows("filter: zz"));
    ASSERT_TRUE(shows("Select a conversation"));
    // Past the path step's 45 s.
    set_clock(50);
    EXPECT_TRUE(shows("path not found: message back in the reply line to Ghost"));
    tmux_send_text(tmux, "top");
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(shows("filter: zztop"));
    EXPECT_EQ(tmux_capture_text(tmux).find("sending"), std::string::npos)
        << tmux_capture_text(tmux);
    // The words wait in the reply line of their conversation.
    tmux_send_keys(tmux, {"/"});
    ASSERT_TRUE(shows("search conversations"));
    tmux_send_keys(tmux, {"Escape"});
    ASSERT_TRUE(
        wait_until([&] { return tmux_capture_text(tmux).find("filter:") == std::string::npos; }));
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_TRUE(reply_line_reads("hello ghost"));
    tmux_send_keys(tmux, {"Escape"});
    quit_client();
    std::vector<std::string> contents;
    for (const auto& m : stored(data)) contents.push_back(m.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"boo", "hello ghost"}));
}

// A message whose program was killed while it was being sent shows "!" once
// the client runs again, and is saved so; a quit during a send ends it the
// same way, after a first Ctrl+Q that names both what is typed and what is
// still sending.
TEST_F(Client_Messaging, AMessageWhoseSendEndedWithItsProgramShowsFailed) {
    Hash ghost{};
    ghost.fill(0x66);
    seed_conversation(ghost, {"boo"}, 0x51, 600, "Ghost");
    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1", "Enter"});
    ASSERT_TRUE(shows("reply to Ghost"));
    tmux_send_text(tmux, "killed on its way");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(bubble_state("..."));
    const pid_t client = tmux_program_pid(tmux);
    ASSERT_GT(client, 0);
    kill(client, SIGKILL);
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(128 + SIGKILL));
    const std::string file = conversation_file_path_in(data + "/conversations", ghost);
    auto states_on_disk = [&] {
        std::string bytes;
        std::vector<Message_State> states;
        Conversation_File_Contents contents;
        if (file_read_all(file, bytes) == File_Read_Status::Ok &&
            conversation_file_decode(
                ghost, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, contents))
            for (const auto& m : contents.messages)
                if (m.direction == Message_Direction::Outgoing) states.push_back(m.state);
        return states;
    };
    ASSERT_EQ(states_on_disk(), std::vector<Message_State>{Message_State::Sending});

    ASSERT_TRUE(start_client());
    tmux_send_keys(tmux, {"1"});
    EXPECT_TRUE(bubble_state("!"));
    EXPECT_TRUE(wait_until(
        [&] { return states_on_disk() == std::vector<Message_State>{Message_State::Failed}; }));

    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(shows("reply to Ghost"));
    tmux_send_text(tmux, "quit on its way");
    tmux_send_keys(tmux, {"Enter"});
    ASSERT_TRUE(bubble_state("..."));
    tmux_send_text(tmux, "typed");
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_TRUE(shows("unsent message and a message still sending: Ctrl+Q again quits"));
    tmux_send_keys(tmux, {"C-q"});
    EXPECT_EQ(tmux_wait_exit(tmux), std::optional<int>(0));
    EXPECT_EQ(states_on_disk(),
              (std::vector<Message_State>{Message_State::Failed, Message_State::Failed}));
}

} // namespace
