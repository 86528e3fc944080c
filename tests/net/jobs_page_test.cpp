// The page job on a session of its own: deadlines moved by the test clock,
// and hand-made library events for matching, limits and outcomes.
#include "jobs_fixture.h"

#include "net/inbound.h"
#include "net/page_server.h"

namespace {

// Fixed ids that job_in puts on the job, so hand-made events can carry the same ids and match it.
const Hash NODE = hash_of_byte(0x5a);
const Rns_Id OUR_LINK = [] {
    Rns_Id id{};
    id.fill(0x11);
    return id;
}();
const Rns_Id OUR_REQUEST = [] {
    Rns_Id id{};
    id.fill(0x22);
    return id;
}();

std::vector<Session_Event> drain(Session& session) {
    // Returns the session's pending events and empties the queue, so each check sees only what
    // happened since the last drain.
    std::vector<Session_Event> out(SESSION_EVENT_CAPACITY);
    out.resize(session_events_drain(session, out));
    return out;
}

class Page_Job_Test : public Jobs_Test {
protected:
    void SetUp() override {
        Jobs_Test::SetUp();
        start_local(me);
        // Startup events are dropped, so each test counts only the events its own steps cause.
        drain(me.session);
    }

    // A job for NODE put straight into a state, as if its link (with a known
    // id) and its request were under way.
    void job_in(Page_Job_State state, std::string_view path = "/page/index.mu") {
        // A real job is begun first, then its state and ids are overwritten. The request id is set
        // only for Awaiting_Response, because earlier states have sent no request yet.
        ASSERT_TRUE(session_page_begin(me.session, NODE, path, false, {}));
        Page_Job& job = me.session.page_job;
        job.state = state;
        job.link_id = OUR_LINK;
        job.link_id_known = true;
        if (state == Page_Job_State::Awaiting_Response) {
            job.request_id = OUR_REQUEST;
            job.request_id_known = true;
        }
        // The events from begin are dropped, so later checks see only what the job does from the
        // forced state.
        drain(me.session);
    }

    // Returns whether the page job claimed the event; an unclaimed event is left for the rest of
    // the session.
    bool offer(Fake_Event& event) { return page_handle_event(me.session, event.get()); }

    Node me;
};

TEST_F(Page_Job_Test, UnknownNodeRefreshesThenWaitsThenFailsWithPathNotFound) {
    const std::string hex = hash_hex(NODE);
    ASSERT_TRUE(session_page_begin(me.session, NODE, "/page/index.mu", false, {}));
    EXPECT_TRUE(session_page_busy(me.session));
    EXPECT_EQ(me.session.page_job.status_text, "refreshing path for " + hex + "...");

    // The clock moves 1 s, then 2 s more, then 42 s more. The path refresh still shows at 1 s and
    // has turned into waiting by 3 s. The waiting ends in failure by 45 s, with exactly one
    // Page_Failed event.
    move_clock(1);
    me.poll();
    EXPECT_EQ(me.session.page_job.status_text, "refreshing path for " + hex + "...");
    move_clock(2);
    me.poll();
    EXPECT_EQ(me.session.page_job.status_text, "waiting for path to " + hex + "...");
    // The session's status line shows the job's text while the job runs.
    EXPECT_EQ(session_status_line(me.session), "waiting for path to " + hex + "...");

    move_clock(42);
    me.poll();
    EXPECT_FALSE(session_page_busy(me.session));
    EXPECT_EQ(me.session.page_job.status_text, "path not found");
    auto events = drain(me.session);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Page_Failed);
    EXPECT_EQ(events[0].text, "path not found");

    // Taking the failure hands it over once and reports it once more.
    Page_Result result;
    // A page take returns false, but the failed result is handed over with its path and
    // destination, and the Page_Failed event is queued again.
    EXPECT_FALSE(session_page_take(me.session, result));
    EXPECT_TRUE(result.taken);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(result.path, "/page/index.mu");
    EXPECT_EQ(result.destination, NODE);
    events = drain(me.session);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Page_Failed);
    EXPECT_EQ(events[0].text, "path not found");
    // A second take finds nothing: `taken` is false and no event follows.
    EXPECT_FALSE(session_page_take(me.session, result));
    EXPECT_FALSE(result.taken);
    EXPECT_TRUE(drain(me.session).empty());
}

TEST_F(Page_Job_Test, ALinkThatNeverComesUpIsRetriedOnceAfterThirtySeconds) {
    const std::string hex = hash_hex(NODE);
    job_in(Page_Job_State::Opening_Link);
    // A tick moves Opening_Link to Awaiting_Link. The link then has 30 s: at 29 s nothing changes,
    // and at 30 s the link is dropped and the job goes back to path finding without queuing any
    // event.
    page_tick(me.session);
    Page_Job& job = me.session.page_job;
    ASSERT_EQ(job.state, Page_Job_State::Awaiting_Link);
    EXPECT_EQ(job.status_text, "waiting for link to " + hex + "...");
    move_clock(29);
    page_tick(me.session);
    EXPECT_EQ(job.state, Page_Job_State::Awaiting_Link);
    move_clock(1);
    page_tick(me.session);
    EXPECT_EQ(job.state, Page_Job_State::Finding_Path);
    EXPECT_EQ(job.status_text, "link timeout, re-finding path...");
    EXPECT_EQ(job.link, nullptr);
    EXPECT_TRUE(drain(me.session).empty());
    // The new path step refreshes once more.
    page_tick(me.session);
    EXPECT_EQ(job.status_text, "refreshing path for " + hex + "...");

    // The second link that never comes up ends the fetch.
    job.state = Page_Job_State::Opening_Link;
    // After the single retry, a second link that never comes up ends the job with "link timeout"
    // and one event.
    page_tick(me.session);
    ASSERT_EQ(job.state, Page_Job_State::Awaiting_Link);
    move_clock(30);
    page_tick(me.session);
    EXPECT_FALSE(session_page_busy(me.session));
    auto events = drain(me.session);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Page_Failed);
    EXPECT_EQ(events[0].text, "link timeout");
}

// The overall deadline of 90 s ends a job in any step, and the failure text depends on the step:
// path steps give the path timeout, link steps give "link timeout", and request steps give "page
// timeout".
TEST_F(Page_Job_Test, OverallDeadlineNamesTheStepItEndedIn) {
    const struct {
        Page_Job_State state;
        const char* text;
    } cases[] = {
        {Page_Job_State::Finding_Path, "path not found (timeout)"},
        {Page_Job_State::Opening_Link, "link timeout"},
        {Page_Job_State::Awaiting_Link, "link timeout"},
        {Page_Job_State::Requesting, "page timeout"},
        {Page_Job_State::Awaiting_Response, "page timeout"},
    };
    for (const auto& c : cases) {
        // Each pass begins a new job, which the previous pass's timeout has left free.
        job_in(c.state);
        // The step deadline must not be what ends it.
        me.session.page_job.step_deadline = INT64_MAX;
        move_clock(90);
        page_tick(me.session);
        EXPECT_EQ(me.session.page_job.status_text, c.text);
        EXPECT_FALSE(session_page_busy(me.session));
    }
}

TEST_F(Page_Job_Test, BeginOfflineLeavesTheJobAndABadPathCancelsIt) {
    Session closed;
    // A session that was never started cannot begin a fetch and reports one Event_Error,
    // "offline".
    EXPECT_FALSE(session_page_begin(closed, NODE, "/page/index.mu", false, {}));
    auto events = drain(closed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Error);
    EXPECT_EQ(events[0].text, "offline");

    ASSERT_TRUE(session_page_begin(me.session, NODE, "/page/index.mu", false, {}));
    // A bad path passed to begin while a fetch runs ends that fetch as well; the last event is its
    // "bad path" failure.
    EXPECT_FALSE(session_page_begin(me.session, NODE, "/page/../x", false, {}));
    EXPECT_FALSE(session_page_busy(me.session));
    events = drain(me.session);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event_Page_Failed);
    EXPECT_EQ(events.back().text, "bad path");
}

// Once the link id is known, only the id decides a match, so another link to the same node is
// ignored. A link with our id and a different destination is taken, and its Link_Established moves
// the job to Requesting.
TEST_F(Page_Job_Test, LinkEventsMatchByLinkIdOnceItIsKnown) {
    job_in(Page_Job_State::Awaiting_Link);
    Rns_Id other{};
    other.fill(0x99);
    // Another link to the same node is not this job's.
    Fake_Event foreign(Rns_Event_Kind::Link_Established);
    foreign.link(other).destination(NODE);
    EXPECT_FALSE(offer(foreign));
    Fake_Event foreign_close(Rns_Event_Kind::Link_Closed);
    foreign_close.link(other).destination(NODE).reason("peer gone");
    EXPECT_FALSE(offer(foreign_close));

    Fake_Event ours(Rns_Event_Kind::Link_Established);
    ours.link(OUR_LINK).destination(hash_of_byte(0x01));
    EXPECT_TRUE(offer(ours));
    EXPECT_EQ(me.session.page_job.state, Page_Job_State::Requesting);
    EXPECT_EQ(me.session.page_job.status_text, "requesting /page/index.mu...");

    // Before the id is known, the node's destination is what matches.
    job_in(Page_Job_State::Awaiting_Link);
    // With the id unknown, a link to the node's destination is taken whatever its id.
    me.session.page_job.link_id_known = false;
    Fake_Event by_destination(Rns_Event_Kind::Link_Established);
    by_destination.link(other).destination(NODE);
    EXPECT_TRUE(offer(by_destination));
}

TEST_F(Page_Job_Test, IdentifyChangesOnlyTheRequestingText) {
    job_in(Page_Job_State::Awaiting_Link);
    // The identify flag changes only the text shown when the link comes up, not the move to
    // Requesting.
    me.session.page_job.identify = true;
    Fake_Event ours(Rns_Event_Kind::Link_Established);
    ours.link(OUR_LINK);
    EXPECT_TRUE(offer(ours));
    EXPECT_EQ(me.session.page_job.status_text,
              "linked (identify pending: no librns API) requesting...");
}

// Each case takes exactly one event to end the job, and the status text and the single Page_Failed
// event carry the same text. A reason is appended after a colon when it is given. Without a
// reason, the text names the failed step, and it depends on whether the path is a file.
TEST_F(Page_Job_Test, LinkClosedAndFailedRequestsEndTheJobWithTheirReason) {
    const struct {
        Rns_Event_Kind kind;
        Page_Job_State state;
        const char* path;
        const char* reason;
        const char* text;
    } cases[] = {
        {Rns_Event_Kind::Link_Closed, Page_Job_State::Awaiting_Link, "/page/a.mu", "peer gone",
         "link failed: peer gone"},
        {Rns_Event_Kind::Link_Closed, Page_Job_State::Opening_Link, "/page/a.mu", "",
         "cannot establish link"},
        {Rns_Event_Kind::Request_Failed, Page_Job_State::Awaiting_Response, "/file/a.bin",
         "timeout", "file request failed: timeout"},
        {Rns_Event_Kind::Request_Failed, Page_Job_State::Awaiting_Response, "/page/a.mu", "",
         "page request failed"},
        // A peer's reason reaches the screen without its control bytes.
        {Rns_Event_Kind::Link_Closed, Page_Job_State::Awaiting_Link, "/page/a.mu", "bad\x1b[2Jx",
         "link failed: bad [2Jx"},
    };
    for (const auto& c : cases) {
        job_in(c.state, c.path);
        Fake_Event event(c.kind);
        event.link(OUR_LINK).request(OUR_REQUEST).reason(c.reason);
        EXPECT_TRUE(offer(event)) << c.text;
        EXPECT_EQ(me.session.page_job.status_text, c.text);
        auto events = drain(me.session);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Event_Page_Failed);
        EXPECT_EQ(events[0].text, c.text);
    }
}

TEST_F(Page_Job_Test, ResponsesMatchTheirRequest) {
    // A response with a different request id is not taken. A response that carries no request id
    // is taken, so only a known mismatch rejects it.
    job_in(Page_Job_State::Awaiting_Response);
    Rns_Id other{};
    other.fill(0x77);
    Fake_Event foreign(Rns_Event_Kind::Response);
    foreign.request(other).data(text_bytes("x"));
    EXPECT_FALSE(offer(foreign));
    Fake_Event anonymous(Rns_Event_Kind::Response);
    anonymous.data(text_bytes(">hello"));
    EXPECT_TRUE(offer(anonymous));
    Page_Result result;
    session_page_take(me.session, result);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.data, text_bytes(">hello"));
}

// Pages are kept up to 262144 bytes and files up to 16777216 bytes; anything more is cut to the
// limit and still counts as ok. An empty answer fails, with a text that depends on the path and on
// the event kind. Take returns true only for /file/ paths, which the check on c.path[1] reads.
TEST_F(Page_Job_Test, CompletionKeepsWithinTheLimitAndSaysSo) {
    const struct {
        const char* path;
        Rns_Event_Kind kind;
        std::size_t size;
        bool ok;
        std::size_t kept;
        std::string text;
    } cases[] = {
        {"/page/a.mu", Rns_Event_Kind::Response, 262144, true, 262144, "page /page/a.mu"},
        {"/page/a.mu", Rns_Event_Kind::Response, 262145, true, 262144, "page ok truncated"},
        {"/page/a.mu", Rns_Event_Kind::Response, 0, false, 0, "page empty"},
        {"/file/a.bin", Rns_Event_Kind::Response, 0, false, 0, "empty"},
        {"/file/a.bin", Rns_Event_Kind::Resource_Concluded, 0, false, 0, "file empty"},
        {"/file/a.bin", Rns_Event_Kind::Resource_Concluded, 16777216, true, 16777216,
         "saved a.bin"},
        {"/file/a.bin", Rns_Event_Kind::Resource_Concluded, 16777217, true, 16777216,
         "a.bin truncated"},
        {"/file/a.bin", Rns_Event_Kind::Response, 100, true, 100, "saved a.bin"},
    };
    for (const auto& c : cases) {
        job_in(Page_Job_State::Awaiting_Response, c.path);
        Fake_Event event(c.kind);
        event.link(OUR_LINK).request(OUR_REQUEST).data(std::vector<uint8_t>(c.size, 'x'));
        EXPECT_TRUE(offer(event)) << c.text;
        EXPECT_EQ(me.session.page_job.status_text, c.text);
        Page_Result result;
        EXPECT_EQ(session_page_take(me.session, result), c.path[1] == 'f');
        EXPECT_EQ(result.ok, c.ok) << c.text;
        EXPECT_EQ(result.data.size(), c.kept) << c.text;
        auto events = drain(me.session);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, c.ok ? Event_Page_Ok : Event_Page_Failed);
        EXPECT_EQ(events.back().text, c.text);
    }
    // A file cut from a plain response names its progress at that moment.
    job_in(Page_Job_State::Awaiting_Response, "/file/a.bin");
    Fake_Event event(Rns_Event_Kind::Response);
    event.request(OUR_REQUEST).data(std::vector<uint8_t>(16777217, 'x'));
    EXPECT_TRUE(offer(event));
    EXPECT_TRUE(me.session.page_job.status_text.starts_with("a.bin  100%  "));
    EXPECT_TRUE(me.session.page_job.status_text.ends_with("B/s truncated"));
}

TEST_F(Page_Job_Test, TheFileNotFoundAnswerIsAFailureNotAFile) {
    job_in(Page_Job_State::Awaiting_Response, "/file/missing.bin");
    Fake_Event event(Rns_Event_Kind::Response);
    // For a file path, the not-found text counts as a failure: the status is cleared, there is no
    // data, and the second of two events is the "file not found" failure.
    event.request(OUR_REQUEST).data(text_bytes(FILE_NOT_FOUND));
    EXPECT_TRUE(offer(event));
    Page_Result result;
    session_page_take(me.session, result);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(me.session.page_job.status_text, "");
    auto events = drain(me.session);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event_Page_Failed);
    EXPECT_EQ(events[1].text, "file not found");

    // The same text asked for as a page is the page.
    job_in(Page_Job_State::Awaiting_Response, "/page/missing.mu");
    Fake_Event page(Rns_Event_Kind::Response);
    page.request(OUR_REQUEST).data(text_bytes(FILE_NOT_FOUND));
    EXPECT_TRUE(offer(page));
    EXPECT_TRUE(me.session.page_job.ok);
}

// Resource events on a link other than the job's are not taken and leave the fetch running, so the
// session can store them as an inbound message.
TEST_F(Page_Job_Test, ResourcesOfOtherLinksAreLeftForTheInbox) {
    job_in(Page_Job_State::Awaiting_Response, "/file/a.bin");
    Rns_Id other{};
    other.fill(0x33);
    // An LXMF message arriving as a resource on its own link.
    Fake_Event progress(Rns_Event_Kind::Resource_Progress);
    progress.link(other).destination(NODE);
    EXPECT_FALSE(offer(progress));
    Lxmf_Identity sender{};
    ASSERT_TRUE(identity_generate(sender));
    Lxmf_Message lxmf;
    message_init(lxmf);
    lxmf.destination_hash = me.session.router.own_delivery_hash;
    lxmf.content = std::string(600, 'm');
    lxmf.method = Direct;
    // The message is packed by a fresh sender for our delivery hash, so the session's inbound path
    // accepts the event's data as a message.
    ASSERT_TRUE(message_pack(lxmf, &sender, 0, {}));
    Fake_Event message(Rns_Event_Kind::Resource_Concluded);
    message.link(other).destination(me.session.router.own_delivery_hash).data(lxmf.packed);
    message_destroy(lxmf);
    EXPECT_FALSE(offer(message));
    EXPECT_TRUE(session_page_busy(me.session));
    // What the job leaves goes on to the inbox and is kept.
    session_handle_event(me.session, message.get(), &me.directory, &me.conversations, nullptr);
    ASSERT_EQ(me.conversations.items.size(), 1u);
    EXPECT_EQ(me.conversations.items[0].messages.back().content, std::string(600, 'm'));

    Fake_Event our_progress(Rns_Event_Kind::Resource_Progress);
    our_progress.link(OUR_LINK).request(OUR_REQUEST);
    // Progress on our own link and request is taken and shows as transferring, and the concluded
    // resource on it saves the file.
    EXPECT_TRUE(offer(our_progress));
    EXPECT_EQ(me.session.page_job.status_text, "a.bin  transferring...");
    Fake_Event ours(Rns_Event_Kind::Resource_Concluded);
    ours.link(OUR_LINK).request(OUR_REQUEST).data(std::vector<uint8_t>(600, 2));
    EXPECT_TRUE(offer(ours));
    EXPECT_EQ(me.session.page_job.status_text, "saved a.bin");
}

TEST_F(Page_Job_Test, ARequestTheLibraryRefusesFailsTheJob) {
    // In Requesting, a tick sends the request. Here the job holds only a link id set by job_in,
    // the library refuses, and the job ends with the page request failure text.
    job_in(Page_Job_State::Requesting);
    page_tick(me.session);
    EXPECT_EQ(me.session.page_job.status_text, "page request failed");
}

} // namespace
