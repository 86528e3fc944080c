// The sync job on a session of its own: refusals, the status line, event
// matching and its deadlines moved by the test clock.
#include "jobs_fixture.h"

namespace {

const Hash NODE = hash_of_byte(0x6b);

class Sync_Job_Test : public Jobs_Test {
protected:
    void SetUp() override {
        Jobs_Test::SetUp();
        start_local(me);
        // NODE is selected as propagation node, but no process serves it, so links only come up
        // through fake events.
        config_set_propagation_node(me.config, NODE);
    }

    std::string line() { return session_sync_status_line(me.session, &me.config); }

    // A running sync whose request went out with the given id.
    void requested(const Rns_Id& id) {
        // Begins a sync and then sets the job as if its request had gone out with the given id,
        // with one step's deadline from now, so response matching is tested without a link.
        ASSERT_TRUE(session_sync_begin(me.session, &me.config));
        Sync_Job& job = me.session.sync_job;
        job.state = Sync_Job_State::Requesting;
        job.request_id = id;
        job.request_sent = true;
        job.step_deadline = session_now_ns(me.session) + SYNC_STEP_NS;
    }

    Node me;
};

TEST_F(Sync_Job_Test, RefusalsLeaveTheStatusLineAsItWas) {
    // A default Session is refused, as are a busy page job and a busy send job; none of these
    // changes the status line or shows a retry time.
    Session closed;
    EXPECT_FALSE(session_sync_begin(closed, &me.config));
    me.session.page_job.active = true;
    EXPECT_FALSE(session_sync_begin(me.session, &me.config));
    me.session.page_job.active = false;
    me.session.send_job.active = true;
    EXPECT_FALSE(session_sync_begin(me.session, &me.config));
    me.session.send_job.active = false;
    EXPECT_EQ(line(), "Idle");
    EXPECT_EQ(session_sync_next_retry_line(me.session), "");

    // A config with no propagation node is refused and leaves status_text untouched; the line
    // reports the missing node for that config and for a null one.
    Config no_node = node_config("other");
    const std::string status = me.session.status_text;
    EXPECT_FALSE(session_sync_begin(me.session, &no_node));
    EXPECT_EQ(me.session.status_text, status);
    EXPECT_EQ(session_sync_status_line(me.session, &no_node), "Idle (no propagation node)");
    EXPECT_EQ(session_sync_status_line(me.session, nullptr), "Idle (no propagation node)");
    // The refusal spoke of no node: a node chosen since shows no sync of its own.
    EXPECT_EQ(line(), "Idle");
    config_destroy_strings(no_node);
}

TEST_F(Sync_Job_Test, ALinkThatNeverComesUpRetriesOnceThenTimesOut) {
    ASSERT_TRUE(session_sync_begin(me.session, &me.config));
    EXPECT_EQ(line(), "Establishing link");
    // Right after begin, before the clock moves, the retry line shows 59s.
    EXPECT_EQ(session_sync_next_retry_line(me.session), "59s");
    me.poll();
    EXPECT_EQ(me.session.sync_job.state, Sync_Job_State::Awaiting_Link);
    // At 30 s the link attempt is retried, and the next poll waits for the new link; another 30 s
    // ends the sync.
    move_clock(30);
    me.poll();
    EXPECT_EQ(line(), "Retrying link");
    me.poll();
    EXPECT_EQ(me.session.sync_job.state, Sync_Job_State::Awaiting_Link);
    EXPECT_EQ(line(), "Establishing link");
    move_clock(30);
    me.poll();
    EXPECT_EQ(line(), "Sync timeout");
    EXPECT_EQ(me.session.sync_job.status_code, Sync_Failed);
    EXPECT_EQ(me.session.status_text, "Sync timeout");
    EXPECT_EQ(session_sync_next_retry_line(me.session), "");
    // The failed sync leaves no retry time and nothing queued.
    EXPECT_EQ(session_sync_queue_len(me.session), 0);
}

TEST_F(Sync_Job_Test, OnlyTheAnswerToItsOwnRequestCompletesIt) {
    Rns_Id ours{};
    ours.fill(0x31);
    requested(ours);
    Rns_Id other{};
    other.fill(0x32);
    Fake_Event foreign(Rns_Event_Kind::Response);
    // Answers to another request id, to a 15-byte prefix of our own id, and a link close naming
    // only the node are all left unclaimed.
    foreign.request(other);
    EXPECT_FALSE(sync_handle_event(me.session, foreign.get()));
    Fake_Event short_id(Rns_Event_Kind::Response);
    short_id.request(std::span<const uint8_t>(ours).first(15));
    EXPECT_FALSE(sync_handle_event(me.session, short_id.get()));
    Fake_Event closed(Rns_Event_Kind::Link_Closed);
    closed.destination(NODE);
    EXPECT_FALSE(sync_handle_event(me.session, closed.get()));

    Fake_Event answer(Rns_Event_Kind::Response);
    // Only the answer carrying the full request id completes the sync.
    answer.request(ours).data({0x90});
    EXPECT_TRUE(sync_handle_event(me.session, answer.get()));
    EXPECT_EQ(line(), "Sync complete");
    EXPECT_TRUE(me.session.sync_job.ok);
    EXPECT_EQ(session_sync_next_retry_line(me.session), "");
    // The sync reports through its texts alone.
    std::vector<Session_Event> events(SESSION_EVENT_CAPACITY);
    events.resize(session_events_drain(me.session, events));
    for (const auto& e : events) EXPECT_NE(e.text, "Sync complete");
}

TEST_F(Sync_Job_Test, AFailedRequestFailsTheSyncWithItsReason) {
    Rns_Id ours{};
    ours.fill(0x41);
    const struct {
        const char* reason;
        const char* text;
    } cases[] = {{"timeout", "Sync failed: timeout"}, {"", "Sync request failed"}};
    for (const auto& c : cases) {
        // Begun afresh for each case, which works once the previous case's sync has failed.
        requested(ours);
        Fake_Event failed(Rns_Event_Kind::Request_Failed);
        failed.request(ours).reason(c.reason);
        EXPECT_TRUE(sync_handle_event(me.session, failed.get()));
        EXPECT_EQ(line(), c.text);
    }
}

TEST_F(Sync_Job_Test, LinkEventsMatchByLinkIdOnceItIsKnown) {
    ASSERT_TRUE(session_sync_begin(me.session, &me.config));
    // After the first poll the job knows its link id and waits for that link.
    me.poll();
    Sync_Job& job = me.session.sync_job;
    ASSERT_EQ(job.state, Sync_Job_State::Awaiting_Link);
    ASSERT_TRUE(job.link_id_known);
    Rns_Id other{};
    other.fill(0x55);
    Fake_Event foreign(Rns_Event_Kind::Link_Established);
    // Right destination but another link id: not claimed once the id is known.
    foreign.link(other).destination(NODE);
    EXPECT_FALSE(sync_handle_event(me.session, foreign.get()));
    Fake_Event ours(Rns_Event_Kind::Link_Closed);
    ours.link(job.link_id).destination(NODE);
    // A close carrying the job's own link id is claimed and fails the sync.
    EXPECT_TRUE(sync_handle_event(me.session, ours.get()));
    EXPECT_EQ(line(), "Link failed");
}

} // namespace
