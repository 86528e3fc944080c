// The sync request "/get" to a propagation node run as its own process: one
// that answers, one that stays silent, one that closes, and none at all.
#include "jobs_fixture.h"

namespace {

class Sync_Bus_Test : public Jobs_Test {
protected:
    // Starts the propagation node in the given mode and selects it.
    void start_propagation(const std::string& mode) {
        // Starts this node, then runs the propagation node as its own process in the given mode,
        // logging to prop.log and passing this node's identity path twice.
        start_local(me);
        const Lxmf_Identity id = make_identity("prop");
        node_config("prop");
        log = root + "/prop.log";
        const std::string mine = data_dir("me") + "/identity";
        peer = std::make_unique<Peer_Process>(
            std::vector<std::string>{tool_path("prop_node_peer"), rns_config("prop"),
                                     data_dir("prop") + "/identity", mode, log, mine, mine});
        const Hash prop = propagation_destination_hash(id.hash);
        // Waits until this node has heard the propagation node's destination before selecting it.
        ASSERT_TRUE(heard(me, prop));
        config_set_propagation_node(me.config, prop);
    }

    std::string line() { return session_sync_status_line(me.session, &me.config); }

    std::unique_ptr<Peer_Process> peer;
    std::string log;
    Node me;
};

TEST_F(Sync_Bus_Test, AnAnsweringNodeCompletesTheSync) {
    start_propagation("answer");
    ASSERT_TRUE(session_sync_begin(me.session, &me.config));
    // The status line is sampled after each poll and only changes are kept, so seen is the
    // sequence of distinct lines.
    std::vector<std::string> seen = {line()};
    ASSERT_TRUE(poll_node(
        me, [&] { return !session_sync_busy(me.session); },
        [&] {
            if (seen.back() != line()) seen.push_back(line());
        }));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Establishing link", "Request sent", "Sync complete"}));
    // The peer logs its start and then exactly one get request.
    EXPECT_EQ(read_file(log), "ready\nget\n");
}

TEST_F(Sync_Bus_Test, ASilentNodeTimesOutTheRequest) {
    start_propagation("silent");
    ASSERT_TRUE(session_sync_begin(me.session, &me.config));
    // The peer has received the request but never answers; 30 s later the request has timed out.
    ASSERT_TRUE(poll_node(me, [&] { return read_file(log) == "ready\nget\n"; }));
    EXPECT_EQ(line(), "Request sent");
    move_clock(30);
    me.poll();
    EXPECT_EQ(line(), "Sync request timeout");
    EXPECT_FALSE(me.session.sync_job.ok);
}

TEST_F(Sync_Bus_Test, ANodeThatClosesFailsTheRequest) {
    start_propagation("close");
    ASSERT_TRUE(session_sync_begin(me.session, &me.config));
    ASSERT_TRUE(poll_node(me, [&] { return !session_sync_busy(me.session); }));
    EXPECT_TRUE(line().starts_with("Sync failed: ")) << line();
    EXPECT_EQ(me.session.sync_job.status_code, Sync_Failed);
}

TEST_F(Sync_Bus_Test, AnAbsentNodeTimesOut) {
    start_local(me);
    // A node hash that nothing announces: the link retries after 30 s and the sync ends after
    // another 30 s.
    config_set_propagation_node(me.config, hash_of_byte(0x2f));
    ASSERT_TRUE(session_sync_begin(me.session, &me.config));
    me.poll();
    move_clock(30);
    me.poll();
    EXPECT_EQ(line(), "Retrying link");
    me.poll();
    move_clock(30);
    me.poll();
    EXPECT_EQ(line(), "Sync timeout");
}

} // namespace
