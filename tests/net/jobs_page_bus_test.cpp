// Pages and files fetched from a serving node that runs as its own process.
#include "jobs_fixture.h"

#include "net/inbound.h"
#include "rns/event.h"

namespace {

// Builds `size` bytes where byte i is seed + (i*7 + i/251) % 23, so every byte lies in
// seed..seed+22 and the order depends on position. For example, with seed 'a', i=0 gives 'a', i=1
// gives 'h' and i=4 gives 28%23=5, which is 'f'. The i/251 term moves the cycle on every 251
// bytes, so the text does not simply repeat every 23 bytes, and a cut or shifted copy compares
// unequal.
std::string pattern(std::size_t size, char seed) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
    return text;
}

// Each test gets a serving node in its own process, with a small page, two pages on either side of
// the page limit and a 10 MiB file, plus a local node that has already heard it.
class Page_Bus_Test : public Jobs_Test {
protected:
    void SetUp() override {
        Jobs_Test::SetUp();
        const Lxmf_Identity id = make_identity("node");
        // Every fetch in these tests goes to this node destination hash, which comes from the
        // identity's hash.
        node_hash = node_destination_hash(id.hash);
        const std::string pages = data_dir("node") + "/pages";
        const std::string files = data_dir("node") + "/files";
        std::filesystem::create_directories(pages);
        std::filesystem::create_directories(files);
        std::ofstream(pages + "/index.mu") << ">Hello\n";
        // The page job tests put the page limit at 262144 bytes, so 200 KiB fits and 300 KiB is
        // over it.
        std::ofstream(pages + "/big200.mu") << pattern(200 * 1024, 'a');
        std::ofstream(pages + "/big300.mu") << pattern(300 * 1024, 'b');
        std::ofstream(files + "/data.bin") << pattern(10 * 1024 * 1024, 'c');
        // The files are written before the serving peer starts, so any request it answers finds
        // them in place.
        peer = start_node_peer("node", {"serve"});
        start_local(me);
        // The local node must hear the serving node before any fetch starts, so each test begins
        // with a known destination.
        ASSERT_TRUE(heard(me, node_hash));
    }

    // Runs a fetch to its end and takes the result.
    Page_Result fetch(const std::string& path) {
        // EXPECT is used, not ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The value returned by take is ignored because it is true only for /file/ paths;
        // callers check result.ok and data instead.
        EXPECT_TRUE(session_page_begin(me.session, node_hash, path, false, {}));
        EXPECT_TRUE(poll_node(me, [&] { return !session_page_busy(me.session); }));
        Page_Result result;
        session_page_take(me.session, result);
        return result;
    }

    Hash node_hash{};
    std::unique_ptr<Peer_Process> peer;
    Node me;
};

// Records the job's status text after each step of a hand-run poll loop and checks the exact order
// of the texts.
TEST_F(Page_Bus_Test, APageFetchShowsEachStepInOrder) {
    const std::string hex = hash_hex(node_hash);
    std::vector<std::string> seen;
    auto note = [&] {
        const std::string& text = me.session.page_job.status_text;
        // A text is kept only when it differs from the last one kept, so many polls that show the
        // same step count as one entry.
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    };
    // The poll pass taken apart, so that the text after each step is seen.
    ASSERT_TRUE(session_page_begin(me.session, node_hash, "/page/index.mu", false, {}));
    note();
    // This wall-clock bound stops a fetch that hangs; the check of `seen` then fails instead of
    // the loop running forever.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session_page_busy(me.session) && std::chrono::steady_clock::now() < end) {
        Rns_Event event{};
        // The poll uses a zero timeout, so the loop never blocks; any nonzero return ends the test
        // at once.
        ASSERT_EQ(event_poll(me.session.node, 0, session_poll_buffer(me.session), event), 0);
        if (event_kind(event) == Rns_Event_Kind::None) {
            // When there is no event, the job's timed step runs instead, and the short sleep keeps
            // the loop from spinning at full speed.
            page_tick(me.session);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (!page_handle_event(me.session, event)) {
            // Events the page job does not claim go to the normal session handling, as in a full
            // poll pass, so other traffic is still processed.
            session_handle_event(me.session, event, &me.directory, &me.conversations, nullptr);
        }
        note();
    }
    const std::vector<std::string> expected = {
        "waiting for link to " + hex + "...",
        "requesting /page/index.mu...",
        "waiting for /page/index.mu...",
        "page /page/index.mu",
    };
    // No path step appears because SetUp has already heard the node.
    EXPECT_EQ(seen, expected);
    Page_Result result;
    // Take returns false for a page fetch even though the page was delivered; the data is still
    // handed over in `result`.
    EXPECT_FALSE(session_page_take(me.session, result));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.data, text_bytes(">Hello\n"));
}

TEST_F(Page_Bus_Test, PagesUpToTheLimitComeWholeAndLargerOnesAreCut) {
    Page_Result whole = fetch("/page/big200.mu");
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.data, text_bytes(pattern(200 * 1024, 'a')));

    ASSERT_TRUE(session_page_begin(me.session, node_hash, "/page/big300.mu", false, {}));
    ASSERT_TRUE(poll_node(me, [&] { return !session_page_busy(me.session); }));
    // A page over the limit still counts as ok. Only its first PAGE_MAX_BYTES bytes are kept, and
    // the status text says it was truncated.
    EXPECT_EQ(me.session.page_job.status_text, "page ok truncated");
    Page_Result cut;
    session_page_take(me.session, cut);
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(cut.data, text_bytes(pattern(300 * 1024, 'b').substr(0, PAGE_MAX_BYTES)));
}

// 10 MiB is under the 16777216-byte file limit that the page job tests use, so the whole file
// arrives. The status names the last element of the path.
TEST_F(Page_Bus_Test, ATenMebibyteFileComesWhole) {
    ASSERT_TRUE(session_page_begin(me.session, node_hash, "/file/data.bin", false, {}));
    ASSERT_TRUE(poll_node(me, [&] { return !session_page_busy(me.session); }));
    EXPECT_EQ(me.session.page_job.status_text, "saved data.bin");
    Page_Result result;
    EXPECT_TRUE(session_page_take(me.session, result));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.data, text_bytes(pattern(10 * 1024 * 1024, 'c')));
}

TEST_F(Page_Bus_Test, AMissingFileFailsAsNotFound) {
    // The serving node's not-found answer becomes a failed result with no data, not a file holding
    // that text.
    Page_Result result = fetch("/file/nothing.bin");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.data.empty());
    std::vector<Session_Event> events(SESSION_EVENT_CAPACITY);
    // The buffer is sized to the full capacity and then shrunk to the number of events the drain
    // returned.
    events.resize(session_events_drain(me.session, events));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event_Page_Failed);
    EXPECT_EQ(events.back().text, "file not found");
}

} // namespace

namespace {

using Page_Inbox_Bus_Test = Jobs_Test;

// A file fetch that waits for its answer while a message arrives as a
// resource on another link: the message is kept, the fetch goes on.
TEST_F(Page_Inbox_Bus_Test, AMessageResourceDuringAFileFetchReachesTheInbox) {
    // Here the local node starts before the peer, and the fetch goes to a node that never answers.
    Node me;
    start_local(me);
    const Lxmf_Identity quiet = make_identity("quiet");
    node_config("quiet");
    const std::string mine = data_dir("me") + "/identity";
    // A node that takes requests and never answers them.
    Peer_Process silent({tool_path("prop_node_peer"), rns_config("quiet"),
                         data_dir("quiet") + "/identity", "silent", root + "/quiet.log", mine,
                         mine});
    // The fetch targets the quiet identity's propagation destination, which is the hash the test
    // waits to hear.
    const Hash quiet_hash = propagation_destination_hash(quiet.hash);
    ASSERT_TRUE(heard(me, quiet_hash));
    ASSERT_TRUE(session_page_begin(me.session, quiet_hash, "/file/big.bin", false, {}));
    // Waiting until the request has gone out and the job sits in Awaiting_Response makes the
    // message arrive in the middle of the fetch.
    ASSERT_TRUE(poll_node(
        me, [&] { return me.session.page_job.state == Page_Job_State::Awaiting_Response; }));

    // The sender's identity and config are made first, because the sender process reads them from
    // these paths.
    make_identity("sender");
    node_config("sender");
    const std::string content(2000, 'q');
    // The local node keeps polling while the sender process runs, so the incoming link and
    // resource are handled during the send.
    const int status = run_while_polling(
        {tool_path("net_test_peer"), rns_config("sender"), data_dir("sender") + "/identity", "send",
         session_delivery_hash_hex(me.session), "resource", "t", content},
        [&] { me.poll(); });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(poll_node(me, [&] { return !me.conversations.items.empty(); }));
    EXPECT_EQ(me.conversations.items[0].messages.back().content, content);
    // The message did not disturb the fetch: the fetch is still busy and still waiting for its
    // answer.
    EXPECT_TRUE(session_page_busy(me.session));
    EXPECT_EQ(me.session.page_job.state, Page_Job_State::Awaiting_Response);
}

} // namespace
