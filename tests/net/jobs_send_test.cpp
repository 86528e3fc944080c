// The send job on a session of its own, its transport calls answered by the
// session's override table and its deadlines moved by the test clock.
#include "jobs_fixture.h"

#include <filesystem>
#include <fstream>

#include "lxmf/destination.h"
#include "lxmf/propagate.h"
#include "lxmf/stamp.h"
#include "lxmf/wall_clock.h"
#include "store/send_claim.h"

namespace {

// PEER and PROPAGATION_NODE are hashes built from different bytes, so a test can tell from a
// recorded call which of the two destinations it was given.
const Hash PEER = hash_of_byte(0x42);
const Hash PROPAGATION_NODE = hash_of_byte(0x77);
uint8_t fake_link_byte = 0;
// The open_link override hands out this pointer as the opened link; the overrides here take a link
// pointer but never read through it, so only the address of the byte matters.
Rns_Link* const FAKE_LINK = reinterpret_cast<Rns_Link*>(&fake_link_byte);

// What the overrides answer and what they were given.
struct Fake_Transport {
    // Each flag is what the matching override answers; a test flips one before begin to make path
    // lookups, link opens, link sends or packet sends fail.
    bool path = true;
    bool open = true;
    bool link_send_ok = true;
    bool packet_send_ok = true;
    // Counted before the open flag is checked, so refused opens count too: with open false,
    // ALinkRefusedTwiceFailsTheSend sees 1 after begin and 2 after one tick.
    int opens = 0;
    int closes = 0;
    // Every packet_send call is recorded with a copy of its bytes, including calls that then
    // report failure through packet_send_ok.
    std::vector<std::pair<Hash, std::vector<uint8_t>>> packets;
    std::vector<std::vector<uint8_t>> link_sends;
    // Destination of every open attempt, refused ones included, which shows whether a fallback
    // opened a link to the propagation node.
    std::vector<Hash> link_targets;
};

// Points each transport override of the session at the fake; the lambdas get the fake back through
// user_data, so the fake must live as long as the session uses these hooks, which the fixture
// ensures by owning both.
void install(Session& session, Fake_Transport& fake) {
    Transport_Hooks& h = session.hooks;
    h.user_data = &fake;
    h.has_path = [](void* u, const Hash&) { return static_cast<Fake_Transport*>(u)->path; };
    h.open_link = [](void* u, const Hash& destination, Rns_Link** link, Hash& id) {
        auto* f = static_cast<Fake_Transport*>(u);
        f->opens += 1;
        f->link_targets.push_back(destination);
        if (!f->open) return false;
        *link = FAKE_LINK;
        // The link id is filled with 0xa0 plus the opens so far: the first open gives an id of all
        // 0xa1, the second all 0xa2, which is what link_id_of(1) and link_id_of(2) rebuild.
        id.fill(static_cast<uint8_t>(0xa0 + f->opens));
        return true;
    };
    h.close_link = [](void* u, Rns_Link*) { static_cast<Fake_Transport*>(u)->closes += 1; };
    h.link_send = [](void* u, Rns_Link*, std::span<const uint8_t> bytes) {
        auto* f = static_cast<Fake_Transport*>(u);
        f->link_sends.emplace_back(bytes.begin(), bytes.end());
        return f->link_send_ok;
    };
    h.packet_send = [](void* u, const Hash& destination, std::span<const uint8_t> bytes) {
        auto* f = static_cast<Fake_Transport*>(u);
        f->packets.emplace_back(destination, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return f->packet_send_ok;
    };
    // Stands in for encryption by copying the plaintext and appending 0xee, and always succeeds,
    // so the fallback test can rebuild the exact upload from the packed message.
    h.encrypt = [](void*, const Hash&, std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
        out.assign(plain.begin(), plain.end());
        out.push_back(0xee);
        return true;
    };
}

// Rebuilds the link id that open_link gave on its nth open, so events can name the link the send
// job is waiting on.
Rns_Id link_id_of(int open) {
    Rns_Id id{};
    id.fill(static_cast<uint8_t>(0xa0 + open));
    return id;
}

class Send_Job_Test : public Jobs_Test {
protected:
    // The base setup runs first, then the node starts, then the fake is installed on its session
    // before any send can call a hook.
    void SetUp() override {
        Jobs_Test::SetUp();
        start_local(me);
        install(me.session, fake);
        // Fallback is off, so a failed send ends at once unless a test calls allow_fallback.
        me.config.try_propagation_on_send_fail = false;
        // PEER is known as an LXMF peer named bob with no stamp cost; the last argument, 2, comes
        // back as the stored message's hops in ADirectSendGoesOnTheLinkAndEndsDelivered.
        directory_upsert(me.directory, PEER, hash_of_byte(0x43), Peer_Kind::Lxmf, "bob",
                         std::nullopt, 2);
        // Events from startup and the upsert are dropped so each test counts only the events of
        // its own sends.
        drain();
    }

    std::vector<Session_Event> drain() {
        // Sized to the session's event capacity, then cut to the count the drain reports, so an
        // empty result means no event was queued.
        std::vector<Session_Event> out(SESSION_EVENT_CAPACITY);
        out.resize(session_events_drain(me.session, out));
        return out;
    }

    bool begin(uint8_t method, std::string_view content = "hello",
               const Digest& reply_to = Digest{}) {
        // Always sends to PEER with the fixture's own conversations, directory and config; only
        // the method, content and reply-to vary.
        return session_send_begin(me.session, PEER, "", &me.conversations, content, &me.directory,
                                  &me.config, method, reply_to);
    }

    // The last message of PEER's conversation, which after a begin that stores anything is that
    // send's own message.
    const Stored_Message& stored() {
        const int64_t index = conversations_find(me.conversations, PEER);
        EXPECT_GE(index, 0);
        return me.conversations.items[static_cast<std::size_t>(index)].messages.back();
    }

    void allow_fallback() {
        me.config.try_propagation_on_send_fail = true;
        config_set_propagation_node(me.config, PROPAGATION_NODE);
    }

    // A link event for the link of the nth open, coming from PEER, so it matches a direct send's
    // link only when n is that send's open count.
    Fake_Event link_event(Rns_Event_Kind kind, int open, std::string_view reason = "") {
        Fake_Event event(kind);
        event.link(link_id_of(open)).destination(PEER).reason(reason);
        return event;
    }

    Node me;
    Fake_Transport fake;
};

// Each case sets one cause of refusal and expects exactly one Send_Failed naming it, with no
// conversation created; the Propagated case is refused because the fixture selects no propagation
// node.
TEST_F(Send_Job_Test, RefusalsStoreNothing) {
    const struct {
        std::function<void()> arrange;
        uint8_t method;
        const char* text;
    } cases[] = {
        {[&] { me.session.open = false; }, Direct, "offline"},
        {[&] { me.session.page_job.active = true; }, Direct, "page busy"},
        {[&] { me.session.send_job.active = true; }, Direct, "send busy"},
        {[&] { me.session.sync_job.active = true; }, Direct, "sync busy"},
        {[] {}, Propagated, "select a propagation node first"},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_FALSE(begin(c.method)) << c.text;
        auto events = drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Event_Send_Failed);
        EXPECT_EQ(events[0].text, c.text);
        EXPECT_EQ(conversations_find(me.conversations, PEER), -1);
        // Every cause is undone after each case so the next case is refused for its own reason
        // alone.
        me.session.open = true;
        me.session.page_job.active = me.session.send_job.active = me.session.sync_job.active =
            false;
    }
}

// A send whose conversation cannot be claimed (here `sending` is a file; a
// full disk does the same) is refused at once with the reason: nothing is
// stored, so no other program can fail its message while it is on its way.
TEST_F(Send_Job_Test, ASendThatCannotBeClaimedIsRefusedAndStoresNothing) {
    // A regular file where the sending folder belongs makes creating the claim fail with "Not a
    // directory".
    const std::string folder = me.config.data_dir + "/sending";
    std::ofstream(folder) << "not a folder";
    // Kept to show that a refused send takes no send number.
    const uint64_t begun = me.session.sends_begun;
    EXPECT_FALSE(begin(Direct));
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Send_Failed);
    EXPECT_EQ(events[0].text, "not sent: cannot write sending/: Not a directory");
    EXPECT_EQ(events[0].send, 0u);
    EXPECT_EQ(me.session.status_text, events[0].text);
    EXPECT_EQ(me.session.sends_begun, begun);
    EXPECT_FALSE(session_send_busy(me.session));
    EXPECT_EQ(conversations_find(me.conversations, PEER), -1);

    // With the file gone the same send is accepted and its claim is named by the peer's hash in
    // hex under sending/.
    std::filesystem::remove(folder);
    ASSERT_TRUE(begin(Direct));
    EXPECT_TRUE(send_claimed(folder + "/" + hash_hex(PEER)));
    EXPECT_EQ(stored().state, Message_State::Sending);
}

// A send's outcome carries its number and a refusal none, so neither is taken
// for another's; while the send runs its conversation is claimed, so no other
// program takes its message for one whose sender has gone.
TEST_F(Send_Job_Test, EachOutcomeNamesItsSendAndARefusalNone) {
    const std::string claim = me.config.data_dir + "/sending/" + hash_hex(PEER);
    ASSERT_TRUE(begin(Direct));
    const uint64_t first = me.session.sends_begun;
    EXPECT_GT(first, 0u);
    EXPECT_TRUE(send_claimed(claim));
    // The second begin is refused while the first runs; its "send busy" event is queued before the
    // first send's Sent and carries send number 0.
    EXPECT_FALSE(begin(Direct, "again"));
    // Open 1 is the link the first send opened, so the session accepts this event as its own.
    auto up = link_event(Rns_Event_Kind::Link_Established, 1);
    EXPECT_TRUE(send_handle_event(me.session, up.get()));
    // One tick sends on the established link and ends the send, which releases the claim.
    send_tick(me.session);
    EXPECT_FALSE(send_claimed(claim));
    auto events = drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "send busy");
    EXPECT_EQ(events[0].send, 0u);
    EXPECT_EQ(events[1].kind, Event_Sent);
    EXPECT_EQ(events[1].send, first);
    // With no send running, cancel returns 0.
    EXPECT_EQ(session_send_cancel(me.session), 0u);

    // Ended from here: no event, the number of the send it ended, the
    // message failed, the claim let go; the count goes on after a close.
    ASSERT_TRUE(begin(Direct, "cut short"));
    EXPECT_EQ(me.session.sends_begun, first + 1);
    // Cancel returns the number of the send it ended, first + 1 here, and queues no event.
    EXPECT_EQ(session_send_cancel(me.session), first + 1);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(stored().state, Message_State::Failed);
    EXPECT_FALSE(send_claimed(claim));
    // Closing the session leaves sends_begun as it was, so the next send's number follows on.
    session_close(me.session);
    EXPECT_EQ(me.session.sends_begun, first + 1);
}

TEST_F(Send_Job_Test, AnUnknownPeerIsAskedForThenWaitedForThenGivenUp) {
    // Without the override the session's own path search answers.
    me.session.hooks.has_path = nullptr;
    ASSERT_TRUE(begin(Direct));
    EXPECT_EQ(me.session.send_job.status_text, "requesting path...");
    // At 2 s the path is still being requested; by 3 s the status turns to waiting, and 3 + 42 =
    // 45 s after begin the send gives up.
    move_clock(2);
    send_tick(me.session);
    EXPECT_EQ(me.session.send_job.status_text, "requesting path...");
    move_clock(1);
    send_tick(me.session);
    EXPECT_EQ(me.session.send_job.status_text, "waiting for path...");
    EXPECT_TRUE(drain().empty());
    move_clock(42);
    send_tick(me.session);
    EXPECT_FALSE(session_send_busy(me.session));
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Send_Failed);
    EXPECT_EQ(events[0].text, "path not found");
    EXPECT_EQ(stored().state, Message_State::Failed);
    // No link is ever opened while the path is unknown.
    EXPECT_EQ(fake.opens, 0);
}

TEST_F(Send_Job_Test, ALinkRefusedTwiceFailsTheSend) {
    fake.open = false;
    // Begin opens once and, refused, drops back to Finding_Path without an event; the next tick
    // finds the path, opens again, and the second refusal ends the send.
    ASSERT_TRUE(begin(Direct));
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(me.session.send_job.state, Send_Job_State::Finding_Path);
    EXPECT_EQ(me.session.send_job.status_text, "link open failed, requesting path...");
    EXPECT_TRUE(drain().empty());
    send_tick(me.session);
    EXPECT_EQ(fake.opens, 2);
    EXPECT_FALSE(session_send_busy(me.session));
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "link open failed");
    EXPECT_EQ(stored().state, Message_State::Failed);
}

TEST_F(Send_Job_Test, ADirectSendGoesOnTheLinkAndEndsDelivered) {
    // Taken before begin so the stored timestamp can be checked against a lower bound.
    const double before = wall_clock_seconds();
    // Method 0 yields a job whose method is Direct.
    ASSERT_TRUE(begin(0));
    EXPECT_EQ(me.session.send_job.method, Direct);
    EXPECT_EQ(me.session.send_job.status_text, "waiting for link...");
    EXPECT_EQ(stored().state, Message_State::Sending);
    // The stored copy carries the message's own time.
    EXPECT_GE(stored().timestamp, before);
    EXPECT_EQ(stored().timestamp, me.session.send_job.message_time);
    EXPECT_EQ(stored().hops, 2);

    // A delivered direct send raises announces_sent by exactly one.
    const int64_t announced = me.session.announces_sent;
    auto up = link_event(Rns_Event_Kind::Link_Established, 1);
    EXPECT_TRUE(send_handle_event(me.session, up.get()));
    EXPECT_EQ(me.session.send_job.status_text, "sending...");
    send_tick(me.session);
    EXPECT_FALSE(session_send_busy(me.session));
    EXPECT_TRUE(me.session.send_job.ok);
    ASSERT_EQ(fake.link_sends.size(), 1u);
    // The link carries job.packed byte for byte.
    EXPECT_EQ(fake.link_sends[0], me.session.send_job.packed);
    EXPECT_EQ(stored().state, Message_State::Delivered);
    EXPECT_EQ(stored().id, me.session.send_job.message_id);
    EXPECT_EQ(me.session.announces_sent, announced + 1);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Sent);
    EXPECT_EQ(events[0].text, "");
    EXPECT_EQ(me.session.status_text, "sent");
    Lxmf_Message sent;
    // Unpacked as Direct, the sent message has the given content, the stored timestamp and no
    // fields, since no reply-to was given.
    ASSERT_TRUE(message_unpack(fake.link_sends[0], Direct, sent));
    EXPECT_EQ(sent.content, "hello");
    EXPECT_EQ(sent.timestamp, stored().timestamp);
    EXPECT_TRUE(sent.fields.empty());

    // The link stays open until the next send begins.
    EXPECT_EQ(fake.closes, 0);
    ASSERT_TRUE(begin(Direct));
    EXPECT_EQ(fake.closes, 1);
}

// The daemon on the same data directory stored a message from the peer since
// this client last read the file: the send's own message, not that one, takes
// the send's id and state.
TEST_F(Send_Job_Test, AMessageAnotherProcessStoredMeanwhileKeepsItsIdAndState) {
    // Writes a message to PEER's file through a second Conversations, as another process would,
    // and destroys it before the send so the message exists only on disk.
    Conversations other;
    conversations_init(other);
    Stored_Message theirs;
    theirs.id.fill(0x55);
    theirs.content = "from the daemon";
    theirs.state = Message_State::Read;
    conversations_add_message(other, PEER, theirs, "bob");
    ASSERT_TRUE(conversations_save_peer(other, me.config, PEER));
    conversations_destroy(other);

    ASSERT_TRUE(begin(Direct));
    auto up = link_event(Rns_Event_Kind::Link_Established, 1);
    EXPECT_TRUE(send_handle_event(me.session, up.get()));
    send_tick(me.session);
    ASSERT_TRUE(me.session.send_job.ok);
    const int64_t index = conversations_find(me.conversations, PEER);
    ASSERT_GE(index, 0);
    const std::vector<Stored_Message>& held =
        me.conversations.items[static_cast<std::size_t>(index)].messages;
    // After the send both messages are held: the one from the file is merged in and the send's own
    // is added, each keeping its own id and state.
    ASSERT_EQ(held.size(), 2u);
    for (const Stored_Message& m : held) {
        if (m.content == "hello") {
            EXPECT_EQ(m.state, Message_State::Delivered);
            EXPECT_EQ(m.id, me.session.send_job.message_id);
        } else {
            EXPECT_EQ(m.content, "from the daemon");
            EXPECT_EQ(m.state, Message_State::Read);
            EXPECT_EQ(m.id, theirs.id);
        }
    }
}

TEST_F(Send_Job_Test, LinkEventsOfOtherLinksAreNotClaimed) {
    ASSERT_TRUE(begin(Direct));
    // Open 7 never happened, so neither its establishment nor its close is claimed and the send
    // keeps waiting for its own link.
    auto other = link_event(Rns_Event_Kind::Link_Established, 7);
    EXPECT_FALSE(send_handle_event(me.session, other.get()));
    auto other_closed = link_event(Rns_Event_Kind::Link_Closed, 7, "peer gone");
    EXPECT_FALSE(send_handle_event(me.session, other_closed.get()));
    EXPECT_EQ(me.session.send_job.state, Send_Job_State::Awaiting_Link);
}

TEST_F(Send_Job_Test, AReplyCarriesTheAnsweredId) {
    Digest answered{};
    answered.fill(0x5c);
    // With link_ready set, begin goes straight to Sending without waiting for a link event.
    me.session.hooks.link_ready = true;
    ASSERT_TRUE(begin(Direct, "yes", answered));
    EXPECT_EQ(me.session.send_job.state, Send_Job_State::Sending);
    send_tick(me.session);
    ASSERT_EQ(fake.link_sends.size(), 1u);
    Lxmf_Message sent;
    ASSERT_TRUE(message_unpack(fake.link_sends[0], Direct, sent));
    ASSERT_EQ(sent.fields.count(REPLY_TO_FIELD), 1u);
    std::span<const uint8_t> bytes;
    // The reply-to field holds exactly the answered digest's bytes, and the stored message records
    // it too.
    ASSERT_TRUE(value_as_bytes(sent.fields[REPLY_TO_FIELD], bytes));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), answered.begin(), answered.end()));
    EXPECT_TRUE(stored().has_reply_to);
    EXPECT_EQ(stored().reply_to, answered);
}

TEST_F(Send_Job_Test, AnUnknownMethodFailsToCompose) {
    // An unknown method gets past the refusals: the message is stored and then marked Failed with
    // "compose failed".
    EXPECT_FALSE(begin(Paper));
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "compose failed");
    EXPECT_EQ(stored().state, Message_State::Failed);
    EXPECT_FALSE(session_send_busy(me.session));
}

TEST_F(Send_Job_Test, ALinkThatNeverComesUpTimesOut) {
    ASSERT_TRUE(begin(Direct));
    // At 30 s without the link coming up, the first poll reports a timeout and goes back to path
    // finding.
    move_clock(30);
    me.poll();
    EXPECT_EQ(me.session.send_job.status_text, "link timeout, re-finding path...");
    // The retry goes back to path finding, finds the path and opens again.
    me.poll();
    EXPECT_EQ(fake.opens, 2);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(me.session.send_job.status_text, "waiting for link...");
    move_clock(30);
    me.poll();
    EXPECT_FALSE(session_send_busy(me.session));
    auto events = drain();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event_Send_Failed);
    EXPECT_EQ(events.back().text, "link timeout");
    EXPECT_EQ(stored().state, Message_State::Failed);
}

// The deadline that passed first names a send's end, however late the tick
// that finds it: a first path step runs out before the send's minute, so a
// peer nobody answers is a path not found; a send whose minute runs out while
// it looks again for a path after its link timed out is a link timeout.
TEST_F(Send_Job_Test, TheDeadlineThatPassedFirstNamesTheEnd) {
    const struct {
        const char* what;
        bool link_first;
        int64_t tick_at;
        const char* text;
    } cases[] = {
        {"no path, ticked past the path step", false, 46, "path not found"},
        {"no path, ticked past the minute", false, 61, "path not found"},
        {"no path, ticked an hour late", false, 3600, "path not found"},
        {"link timed out, no path since", true, 70, "link timeout"},
    };
    for (const auto& c : cases) {
        // Names the failing case in each assertion's output.
        SCOPED_TRACE(c.what);
        // With link_first the path is found and a link opened; otherwise no path is ever known.
        fake.path = c.link_first;
        ASSERT_TRUE(begin(Direct));
        // The failure must carry this case's send number, not one left from an earlier case in the
        // loop.
        const uint64_t attempt = me.session.sends_begun;
        int64_t moved = 0;
        if (c.link_first) {
            move_clock(moved = 30);
            send_tick(me.session);
            ASSERT_EQ(me.session.send_job.status_text, "link timeout, re-finding path...");
            // Once the link has timed out at 30 s, the path is taken away so the retry's path
            // search can't succeed.
            fake.path = false;
        }
        // Moves only the remainder, so the tick comes tick_at seconds after begin: 70 - 30 = 40 s
        // more in the link case.
        move_clock(c.tick_at - moved);
        send_tick(me.session);
        EXPECT_FALSE(session_send_busy(me.session));
        auto events = drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Event_Send_Failed);
        EXPECT_EQ(events[0].text, c.text);
        EXPECT_EQ(events[0].send, attempt);
        EXPECT_EQ(stored().state, Message_State::Failed);
    }
}

TEST_F(Send_Job_Test, ClosedLinksRetryOnceUnlessThePathIsGone) {
    // A link close with "peer gone" and one with "unknown destination" each send the job back to
    // waiting for a path; the tick after each opens the next link, so the closes name opens 2 and
    // 3.
    ASSERT_TRUE(begin(Direct));
    auto gone = link_event(Rns_Event_Kind::Link_Closed, 1, "peer gone");
    EXPECT_TRUE(send_handle_event(me.session, gone.get()));
    EXPECT_EQ(me.session.send_job.status_text, "waiting for path (peer gone)...");
    send_tick(me.session);
    auto unknown = link_event(Rns_Event_Kind::Link_Closed, 2, "unknown destination");
    EXPECT_TRUE(send_handle_event(me.session, unknown.get()));
    EXPECT_EQ(me.session.send_job.status_text, "waiting for path (unknown destination)...");
    send_tick(me.session);
    auto again = link_event(Rns_Event_Kind::Link_Closed, 3, "peer gone");
    // The third close ends the send with the close's reason in its status.
    EXPECT_TRUE(send_handle_event(me.session, again.get()));
    EXPECT_FALSE(session_send_busy(me.session));
    EXPECT_EQ(me.session.send_job.status_text, "link failed peer gone");
}

TEST_F(Send_Job_Test, AFailedSendFallsBackOnceToPropagation) {
    allow_fallback();
    fake.packet_send_ok = false;
    // All inside begin: the opportunistic packet to PEER fails, the job switches to Propagated
    // toward PROPAGATION_NODE and opens a link there.
    ASSERT_TRUE(begin(Opportunistic));
    ASSERT_EQ(fake.packets.size(), 1u);
    EXPECT_EQ(fake.packets[0].first, PEER);
    EXPECT_EQ(me.session.send_job.method, Propagated);
    EXPECT_EQ(me.session.send_job.target, PROPAGATION_NODE);
    EXPECT_EQ(me.session.send_job.status_text, "waiting for link...");
    EXPECT_EQ(fake.link_targets.back(), PROPAGATION_NODE);

    // The message made for the first try is the one uploaded.
    const std::vector<uint8_t> packed = me.session.send_job.packed;
    // The failed packet carried packed without its first 16 bytes.
    EXPECT_EQ(fake.packets[0].second, std::vector<uint8_t>(packed.begin() + 16, packed.end()));
    Fake_Event up(Rns_Event_Kind::Link_Established);
    // Only the link id is set; it matches the first open, the one to the propagation node.
    up.link(link_id_of(1));
    EXPECT_TRUE(send_handle_event(me.session, up.get()));
    send_tick(me.session);
    ASSERT_EQ(fake.link_sends.size(), 1u);
    // The fake encryption of the same tail, with 0xee appended, is what the upload must end with.
    std::vector<uint8_t> encrypted(packed.begin() + 16, packed.end());
    encrypted.push_back(0xee);
    const auto expected = pack_propagation_payload(packed, encrypted);
    // Equal but for the upload time.
    ASSERT_EQ(fake.link_sends[0].size(), expected.size());
    EXPECT_TRUE(
        std::equal(expected.end() - static_cast<std::ptrdiff_t>(encrypted.size()), expected.end(),
                   fake.link_sends[0].end() - static_cast<std::ptrdiff_t>(encrypted.size())));
    EXPECT_TRUE(me.session.send_job.ok);
    // A propagated send that succeeds is stored as Sent, not Delivered.
    EXPECT_EQ(stored().state, Message_State::Sent);
    EXPECT_EQ(stored().id, me.session.send_job.message_id);
}

// A configured node heard as an LXMF peer (or the own address) would take the
// message and never deliver it: a propagated send is refused with the reason
// and keeps nothing, and a failed direct send does not fall back to it.
TEST_F(Send_Job_Test, ANodeKnownAsSomethingElseTakesNoMessage) {
    allow_fallback();
    const Hash carol = hash_of_byte(0x55);
    directory_upsert(me.directory, carol, hash_of_byte(0x56), Peer_Kind::Lxmf, "carol",
                     std::nullopt, 1);
    // The session's own delivery address, derived from its identity.
    const Hash own = delivery_destination_hash(me.session.identity.hash);
    for (const auto& [node, reason] : {std::pair{carol, "propagation node is an LXMF peer"},
                                       std::pair{own, "propagation node is your own address"}}) {
        SCOPED_TRACE(reason);
        config_set_propagation_node(me.config, node);
        // Clears whatever is queued before begin so exactly the refusal's event is counted.
        drain();
        EXPECT_FALSE(begin(Propagated));
        auto events = drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, reason);
        EXPECT_EQ(conversations_find(me.conversations, PEER), -1);
    }

    config_set_propagation_node(me.config, carol);
    fake.packet_send_ok = false;
    // Begin stores the message and returns true, but the failed packet ends the send at once: no
    // link is opened to carol and the message is Failed.
    ASSERT_TRUE(begin(Opportunistic));
    EXPECT_FALSE(session_send_busy(me.session));
    EXPECT_EQ(fake.link_targets.size(), 0u);
    EXPECT_EQ(stored().state, Message_State::Failed);
}

TEST_F(Send_Job_Test, TheFallBackIsTakenOnlyOnce) {
    allow_fallback();
    ASSERT_TRUE(begin(Direct));
    // After 60 s with no link the direct send falls back to propagation, still busy and without an
    // event.
    move_clock(60);
    me.poll();
    EXPECT_EQ(me.session.send_job.method, Propagated);
    EXPECT_TRUE(session_send_busy(me.session));
    EXPECT_TRUE(drain().empty());
    // Another 60 s without a link ends the send with one event; there is no second fallback.
    move_clock(60);
    me.poll();
    EXPECT_FALSE(session_send_busy(me.session));
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "link timeout");
    EXPECT_EQ(stored().state, Message_State::Failed);
}

TEST_F(Send_Job_Test, ClosingTheSessionMidSendMarksTheMessageFailed) {
    ASSERT_TRUE(begin(Direct));
    EXPECT_EQ(stored().state, Message_State::Sending);
    // Closing fails the message in memory and writes that state to disk, which the reload below
    // confirms.
    session_close(me.session);
    EXPECT_EQ(stored().state, Message_State::Failed);
    // And it is saved so.
    Conversations loaded;
    conversations_init(loaded);
    ASSERT_TRUE(conversations_load(loaded, me.config));
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_EQ(loaded.items[0].messages.back().state, Message_State::Failed);
    conversations_destroy(loaded);
}

TEST_F(Send_Job_Test, APeerWithAStampCostGetsAValidStamp) {
    // PEER now has a stamp cost of 8, so the send must compute a stamp before sending.
    directory_upsert(me.directory, PEER, hash_of_byte(0x43), Peer_Kind::Lxmf, "bob", 8, 2);
    me.session.hooks.link_ready = true;
    // Held, so that a fast build cannot finish the search before it is seen.
    bool hold = true;
    me.session.stamp_hold = [&] { return hold; };
    ASSERT_TRUE(begin(Direct));
    // After one tick the job is stamping and nothing has gone out on the ready link.
    send_tick(me.session);
    EXPECT_EQ(me.session.send_job.state, Send_Job_State::Stamping);
    EXPECT_TRUE(me.session.send_job.status_text.starts_with("computing stamp"));
    EXPECT_TRUE(fake.link_sends.empty());
    const Digest id = me.session.send_job.message_id;
    hold = false;
    // Released, the search is polled until the send ends; stamping leaves the message id as
    // composed.
    ASSERT_TRUE(poll_node(me, [&] { return !session_send_busy(me.session); }));
    ASSERT_TRUE(me.session.send_job.ok);
    EXPECT_TRUE(me.session.send_job.stamped);
    EXPECT_EQ(me.session.send_job.message_id, id);
    ASSERT_EQ(fake.link_sends.size(), 1u);
    Lxmf_Message sent;
    ASSERT_TRUE(message_unpack(fake.link_sends[0], Direct, sent));
    int value = 0;
    // The stamp sent validates against the id and the cost of 8.
    EXPECT_TRUE(stamp_validate(sent.stamp, sent.message_id, 8, {}, value));
    EXPECT_EQ(sent.message_id, id);
    EXPECT_EQ(stored().state, Message_State::Delivered);
}

TEST_F(Send_Job_Test, StampingShowsTheWorkblockThenTheTries) {
    // A cost of 250 keeps the search running through the whole loop; the loop stops once a try
    // count is shown or after 60 s of real time.
    directory_upsert(me.directory, PEER, hash_of_byte(0x43), Peer_Kind::Lxmf, "bob", 250, 2);
    ASSERT_TRUE(begin(Direct));
    const Stamp_Generator& g = me.session.send_job.generator;
    std::vector<std::string> seen = {me.session.send_job.status_text};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen.back().starts_with("computing stamp (try ") &&
           std::chrono::steady_clock::now() < end) {
        const int64_t before = g.attempts;
        const int64_t built = g.rounds_built;
        send_tick(me.session);
        const std::string& text = me.session.send_job.status_text;
        // A tick that finishes the workblock still says "computing stamp...".
        if (g.rounds_built != built) {
            EXPECT_EQ(text, "computing stamp...");
        } else if (g.attempts != before) {
            EXPECT_EQ(text, "computing stamp (try " + std::to_string(g.attempts) + ")...");
        }
        // Only changes of text are recorded, so seen lists the distinct texts in order.
        if (seen.back() != text) seen.push_back(text);
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "computing stamp...");
    EXPECT_TRUE(seen.back().starts_with("computing stamp (try ")) << seen.back();
    EXPECT_TRUE(session_send_busy(me.session));
}

TEST_F(Send_Job_Test, StampingHasItsOwnDeadline) {
    directory_upsert(me.directory, PEER, hash_of_byte(0x43), Peer_Kind::Lxmf, "bob", 250, 2);
    ASSERT_TRUE(begin(Direct));
    // Stamping ignores the link deadlines: at 599 s the send is still busy, and at 600 s it ends
    // with "stamp timeout".
    move_clock(599);
    send_tick(me.session);
    EXPECT_TRUE(session_send_busy(me.session));
    move_clock(1);
    send_tick(me.session);
    EXPECT_FALSE(session_send_busy(me.session));
    EXPECT_EQ(me.session.send_job.status_text, "stamp timeout");
    EXPECT_EQ(stored().state, Message_State::Failed);
}

} // namespace
