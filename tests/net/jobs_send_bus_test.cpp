// Messages sent from a local session to nodes and a propagation node that
// run as their own processes.
#include "jobs_fixture.h"

#include <algorithm>

namespace {

// Each test starts receivers and, when needed, a propagation node in their own processes.
// Receivers' stored messages are read back from their files after they stop.
class Send_Bus_Test : public Jobs_Test {
protected:
    // A receiving node in its own process; its delivery hash.
    Hash start_receiver(const std::string& name, std::vector<std::string> extra = {}) {
        const Lxmf_Identity id = make_identity(name);
        peers.push_back(start_node_peer(name, extra));
        // The delivery hash is what sends target and what `heard` waits for.
        return delivery_destination_hash(id.hash);
    }

    // A propagation node that checks uploads for the recipient; its hash.
    Hash start_propagation(const std::string& mode, const std::string& recipient,
                           int64_t cost = 0) {
        const Lxmf_Identity id = make_identity("prop");
        prop_log = root + "/prop.log";
        const std::string prop_id = data_dir("prop") + "/identity";
        node_config("prop");
        // Arguments in order: config, own identity, mode, log file, the recipient's identity path,
        // the local node's identity path, then the stamp cost as text.
        peers.push_back(std::make_unique<Peer_Process>(
            std::vector<std::string>{tool_path("prop_node_peer"), rns_config("prop"), prop_id, mode,
                                     prop_log, data_dir(recipient) + "/identity",
                                     data_dir("me") + "/identity", std::to_string(cost)}));
        // The test waits until the peer's log begins with "ready", so no upload is tried before
        // the peer can take it. Tests later compare the whole log, so "ready" is its first line.
        EXPECT_TRUE(poll_node(me, [&] { return read_file(prop_log).starts_with("ready"); }));
        return propagation_destination_hash(id.hash);
    }

    // Sends and polls until the job ends; true when it succeeded.
    bool send(const Hash& to, std::string_view content, uint8_t method) {
        // When begin refuses, nothing is polled and the send counts as failed.
        if (!session_send_begin(me.session, to, "", &me.conversations, content, &me.directory,
                                &me.config, method, Digest{}))
            return false;
        EXPECT_TRUE(poll_node(me, [&] { return !session_send_busy(me.session); }));
        return me.session.send_job.ok;
    }

    Message_State stored_state(const Hash& peer) {
        // The state of the last message stored with that peer, or None when there is no
        // conversation with it.
        const int64_t index = conversations_find(me.conversations, peer);
        if (index < 0) return Message_State::None;
        return me.conversations.items[static_cast<std::size_t>(index)].messages.back().state;
    }

    // The messages a receiver kept, read from its files once it has stopped.
    std::vector<Stored_Message> received_by(const std::string& name, std::size_t peer_index) {
        // The index counts peers in the order the test started them.
        peers[peer_index]->stop();
        Config config = node_config(name);
        Conversations conversations;
        conversations_init(conversations);
        EXPECT_TRUE(conversations_load(conversations, config));
        std::vector<Stored_Message> out;
        // Messages are copied out before conversations_destroy frees the loaded set.
        for (auto& c : conversations.items)
            for (auto& m : c.messages) out.push_back(m);
        conversations_destroy(conversations);
        config_destroy_strings(config);
        return out;
    }

    std::vector<std::unique_ptr<Peer_Process>> peers;
    std::string prop_log;
    Node me;
};

TEST_F(Send_Bus_Test, DirectResourceAndOpportunisticSendsArriveAndAreStoredAsSent) {
    const Hash bob = start_receiver("bob");
    start_local(me);
    ASSERT_TRUE(heard(me, bob));

    // The short text and the 1500-byte text both go Direct and end Delivered, while the
    // opportunistic packet stops at Sent.
    ASSERT_TRUE(send(bob, "by link", Direct));
    EXPECT_EQ(stored_state(bob), Message_State::Delivered);
    const std::string long_text(1500, 'r');
    ASSERT_TRUE(send(bob, long_text, Direct));
    EXPECT_EQ(stored_state(bob), Message_State::Delivered);
    ASSERT_TRUE(send(bob, "by packet", Opportunistic));
    EXPECT_EQ(stored_state(bob), Message_State::Sent);

    // Let the receiver take everything in before it stops.
    ASSERT_TRUE(poll_node(me, [&] {
        // Bob stores messages in his own process, so his files are loaded again on each pass until
        // three messages are there. Each pass frees its own copy.
        Config config = node_config("bob");
        Conversations c;
        conversations_init(c);
        conversations_load(c, config);
        const bool all = !c.items.empty() && c.items[0].messages.size() == 3;
        conversations_destroy(c);
        config_destroy_strings(config);
        return all;
    }));
    auto got = received_by("bob", 0);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> contents;
    for (const auto& m : got) contents.push_back(m.content);
    // Sorting makes the check independent of the order in which bob stored the messages.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"by link", "by packet", long_text}));
    const auto& mine = me.conversations.items[0].messages;
    for (const auto& m : got) {
        EXPECT_EQ(m.direction, Message_Direction::Incoming);
        // Each received message must match one of ours by both id and timestamp, so both sides
        // record the same id and time.
        const bool sent_so = std::any_of(mine.begin(), mine.end(), [&](const Stored_Message& s) {
            return s.id == m.id && s.timestamp == m.timestamp;
        });
        EXPECT_TRUE(sent_so) << m.content;
    }
}

TEST_F(Send_Bus_Test, AStampOfCostEightIsMadeAndAccepted) {
    const Hash bob = start_receiver("bob", {"cost", "8"});
    start_local(me);
    ASSERT_TRUE(heard(me, bob));
    // The stamp cost of 8 reaches the directory from bob's announce, and the send then makes a
    // stamp for it.
    EXPECT_EQ(directory_stamp_cost(me.directory, bob), 8);

    ASSERT_TRUE(send(bob, "worth it", Direct));
    EXPECT_TRUE(me.session.send_job.stamped);
    EXPECT_EQ(stored_state(bob), Message_State::Delivered);
    ASSERT_TRUE(
        poll_node(me, [&] { return std::filesystem::exists(data_dir("bob") + "/conversations"); }));
    auto got = received_by("bob", 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].content, "worth it");
    EXPECT_TRUE(got[0].stamped);
}

TEST_F(Send_Bus_Test, APropagatedSendIsUploadedForTheRecipient) {
    const Hash bob = start_receiver("bob");
    start_local(me);
    const Hash prop = start_propagation("answer", "bob");
    ASSERT_TRUE(heard(me, bob));
    ASSERT_TRUE(heard(me, prop));
    config_set_propagation_node(me.config, prop);

    ASSERT_TRUE(send(bob, "stored and forwarded", Propagated));
    // A propagated send targets the propagation node, not bob, and ends at Sent. The log line
    // shows the upload was accepted, with its content.
    EXPECT_EQ(me.session.send_job.target, prop);
    EXPECT_EQ(stored_state(bob), Message_State::Sent);
    ASSERT_TRUE(
        poll_node(me, [&] { return read_file(prop_log).find("upload") != std::string::npos; }));
    EXPECT_EQ(read_file(prop_log), "ready\nupload ok |stored and forwarded\n");
}

TEST_F(Send_Bus_Test, AStampedMessageIsUploadedWithItsStamp) {
    const Hash bob = start_receiver("bob", {"cost", "8"});
    start_local(me);
    const Hash prop = start_propagation("answer", "bob", 8);
    ASSERT_TRUE(heard(me, bob));
    ASSERT_TRUE(heard(me, prop));
    config_set_propagation_node(me.config, prop);

    // Both bob and the propagation node require cost 8, and the 600-byte message must still
    // upload.
    ASSERT_TRUE(send(bob, std::string(600, 's'), Propagated));
    ASSERT_TRUE(
        poll_node(me, [&] { return read_file(prop_log).find("upload") != std::string::npos; }));
    EXPECT_EQ(read_file(prop_log), "ready\nupload ok |" + std::string(600, 's') + "\n");
}

TEST_F(Send_Bus_Test, ADirectSendToAGoneNodeFallsBackToPropagation) {
    const Hash carol = start_receiver("carol");
    start_local(me);
    const Hash prop = start_propagation("answer", "carol");
    ASSERT_TRUE(heard(me, carol));
    ASSERT_TRUE(heard(me, prop));
    // Carol is heard and then stopped, so the direct link cannot come up, and the setting below
    // lets the failed send try propagation.
    peers[0]->stop();
    config_set_propagation_node(me.config, prop);
    me.config.try_propagation_on_send_fail = true;

    ASSERT_TRUE(session_send_begin(me.session, carol, "", &me.conversations, "are you there",
                                   &me.directory, &me.config, Direct, Digest{}));
    // The result is not checked because either outcome is handled below: the fall-back may happen
    // within 1.5 s, or the clock is moved past the link's limit.
    poll_node(
        me, [&] { return me.session.send_job.method == Propagated; }, {},
        std::chrono::milliseconds(1500));
    if (me.session.send_job.method != Propagated) {
        // The link to the gone node never comes up: its time runs out.
        move_clock(61);
        me.poll();
    }
    // The fall-back's own status is replaced at once by its first routing step.
    EXPECT_EQ(me.session.send_job.method, Propagated);
    EXPECT_EQ(me.session.send_job.target, prop);
    EXPECT_TRUE(me.session.send_job.fallback_used);
    // During the fall-back the stored message shows Sending, and it moves to Sent once the upload
    // ends.
    EXPECT_EQ(stored_state(carol), Message_State::Sending);
    ASSERT_TRUE(poll_node(me, [&] { return !session_send_busy(me.session); }));
    EXPECT_TRUE(me.session.send_job.ok);
    EXPECT_EQ(stored_state(carol), Message_State::Sent);
    ASSERT_TRUE(
        poll_node(me, [&] { return read_file(prop_log).find("upload") != std::string::npos; }));
    EXPECT_EQ(read_file(prop_log), "ready\nupload ok |are you there\n");
}

} // namespace
