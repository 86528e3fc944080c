// Links, link packets, resources, requests and their answers, and single packets.
#include "bus_harness.h"
#include "librns_testing.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>

// For n of zero, RAND_bytes is skipped. n must fit in an int for the cast.
static std::vector<uint8_t> random_data(std::size_t n) {
    std::vector<uint8_t> v(n);
    if (n) RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

// Each test starts with a link from b to a already established. a registers a handler for
// "/page/index.mu" and announces, and b opens the link only after seeing the announce. TearDown
// closes whatever the link member still holds.
class LibrnsLink : public ::testing::Test {
protected:
    Test_Bus bus;
    std::unique_ptr<Test_Node> a = bus.node(); // holds the destination
    std::unique_ptr<Test_Node> b = bus.node(); // opens links to it
    Rns_Link* link = nullptr;
    std::array<uint8_t, 16> link_id{};

    std::vector<Test_Node*> both() { return {a.get(), b.get()}; }

    void SetUp() override {
        ASSERT_EQ(rns_destination_register_request_handler(a->destination, "/page/index.mu"), 0);
        ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
        // b must know a's destination from the announce before it can open a link to it.
        ASSERT_TRUE(pump(both(), [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
        link = rns_link_open(b->node, a->hash.data());
        ASSERT_NE(link, nullptr);
        uint64_t len = 0;
        // The link id is readable right after opening, before establishment, so tests can match it
        // against later events.
        ASSERT_EQ(rns_link_id(link, link_id.data(), 16, &len), 0);
        ASSERT_EQ(len, 16u);
        ASSERT_TRUE(pump(both(), [&] { return b->has(RNS_EVENT_LINK_ESTABLISHED); }));
    }

    void TearDown() override { rns_link_close(link); }

    // Sends a request and has the other side see it; returns its id.
    std::array<uint8_t, 16> request(const char* path, int32_t timeout_ms = 10000) {
        std::array<uint8_t, 16> id{};
        uint64_t len = 0;
        const uint8_t body[] = {1, 2, 3};
        EXPECT_EQ(rns_link_request(b->node, link, path, body, 3, timeout_ms, id.data(), 16, &len),
                  0);
        EXPECT_EQ(len, 16u);
        EXPECT_TRUE(pump(both(), [&] { return request_seen(id) != nullptr; }));
        return id;
    }

    // Linear search of a's requests by id. It returns nullptr when none matches, so it can serve
    // as a pump condition.
    const Seen_Event* request_seen(const std::array<uint8_t, 16>& id) {
        for (const Seen_Event* e : a->of_kind(RNS_EVENT_REQUEST))
            if (e->request_id() == id) return e;
        return nullptr;
    }

    // Like request_seen, but on b's side and for any event kind that carries a request id, such as
    // responses and failures.
    const Seen_Event* answer(uint32_t kind, const std::array<uint8_t, 16>& id) {
        for (const Seen_Event* e : b->of_kind(kind))
            if (e->request_id() == id) return e;
        return nullptr;
    }
};

TEST_F(LibrnsLink, EstablishedEventCarriesLinkIdDestinationAndHops) {
    const Seen_Event* e = b->of_kind(RNS_EVENT_LINK_ESTABLISHED)[0];
    EXPECT_EQ(e->link_id(), link_id);
    EXPECT_EQ(e->record.link_id_len, 16u);
    EXPECT_EQ(e->destination(), a->hash);
    // One hop: both nodes sit directly on the same bus.
    EXPECT_EQ(e->record.hops, 1);
}

// 431 bytes is the largest link packet accepted; 432 is refused at send time.
TEST_F(LibrnsLink, LinkPacketsUpTo431Bytes) {
    auto data = random_data(431);
    ASSERT_EQ(rns_link_send(link, data.data(), data.size()), 0);
    ASSERT_TRUE(pump(both(), [&] { return a->has(RNS_EVENT_LINK_PACKET); }));
    const Seen_Event* e = a->of_kind(RNS_EVENT_LINK_PACKET)[0];
    EXPECT_EQ(e->payload, data);
    EXPECT_EQ(e->link_id(), link_id);
    EXPECT_EQ(e->destination(), a->hash);

    auto big = random_data(432);
    EXPECT_NE(rns_link_send(link, big.data(), big.size()), 0);
}

TEST_F(LibrnsLink, FiveMebibyteResourceArrivesWholeWithProgress) {
    auto data = random_data(5 << 20);
    ASSERT_EQ(rns_link_send_resource(link, data.data(), data.size(), "lxmf"), 0);
    ASSERT_TRUE(pump(
        both(), [&] { return a->has(RNS_EVENT_RESOURCE_CONCLUDED); }, 60));
    // One progress event per 60 KiB chunk, rounded up. For 5 MiB: 5242880 / 61440 is about 85.3,
    // so 86 events.
    const std::size_t chunks = (data.size() + 60 * 1024 - 1) / (60 * 1024);
    EXPECT_EQ(a->of_kind(RNS_EVENT_RESOURCE_PROGRESS).size(), chunks);
    auto done = a->of_kind(RNS_EVENT_RESOURCE_CONCLUDED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->link_id(), link_id);
    EXPECT_TRUE(done[0]->payload == data);
}

TEST_F(LibrnsLink, RequestAnsweredSmallAndAtOneMebibyte) {
    auto id = request("/page/index.mu");
    const Seen_Event* req = request_seen(id);
    EXPECT_EQ(req->path(), "/page/index.mu");
    EXPECT_EQ(req->record.request_flag, 0);
    EXPECT_EQ(req->payload, (std::vector<uint8_t>{1, 2, 3}));
    const uint8_t page[] = "hello";
    ASSERT_EQ(rns_request_respond(a->node, id.data(), 16, page, 5), 0);
    ASSERT_TRUE(pump(both(), [&] { return answer(RNS_EVENT_RESPONSE, id); }));
    EXPECT_EQ(answer(RNS_EVENT_RESPONSE, id)->payload, (std::vector<uint8_t>{page, page + 5}));
    // A request id can be answered only once; the second respond call fails.
    EXPECT_NE(rns_request_respond(a->node, id.data(), 16, page, 5), 0) << "answered only once";

    // Only "/page/index.mu" has a handler, yet this request still reaches a.
    auto big_id = request("/page/unknown.mu");
    EXPECT_EQ(request_seen(big_id)->path(), "/page/unknown.mu") << "unknown paths still arrive";
    auto big = random_data(1 << 20);
    ASSERT_EQ(rns_request_respond(a->node, big_id.data(), 16, big.data(), big.size()), 0);
    ASSERT_TRUE(pump(
        both(), [&] { return answer(RNS_EVENT_RESPONSE, big_id); }, 30));
    EXPECT_TRUE(answer(RNS_EVENT_RESPONSE, big_id)->payload == big);
    // Settling before counting checks that no duplicate response arrives for either request.
    settle(both());
    EXPECT_EQ(b->of_kind(RNS_EVENT_RESPONSE).size(), 2u);
    EXPECT_FALSE(b->has(RNS_EVENT_REQUEST_FAILED));
}

TEST_F(LibrnsLink, RequestTimesOut) {
    // With a 200 ms time-out, b fails the request before a answers.
    auto id = request("/page/index.mu", 200);
    ASSERT_TRUE(pump(both(), [&] { return answer(RNS_EVENT_REQUEST_FAILED, id); }));
    EXPECT_EQ(answer(RNS_EVENT_REQUEST_FAILED, id)->reason(), "timeout");
    const uint8_t late[] = "late";
    // The late answer's return value is not checked; what matters is that b never delivers it.
    rns_request_respond(a->node, id.data(), 16, late, 4);
    settle(both());
    EXPECT_FALSE(b->has(RNS_EVENT_RESPONSE)) << "no answer after the failure";
}

TEST_F(LibrnsLink, RequestFailsWhenItsPeerLeaves) {
    auto id = request("/page/index.mu");
    // Stopping a ends the link from a's side. b then fails the pending request with "link closed"
    // and closes the link with "link closed by peer".
    a->stop();
    ASSERT_TRUE(pump({b.get()}, [&] {
        return answer(RNS_EVENT_REQUEST_FAILED, id) && b->has(RNS_EVENT_LINK_CLOSED);
    }));
    EXPECT_EQ(answer(RNS_EVENT_REQUEST_FAILED, id)->reason(), "link closed");
    auto closed = b->of_kind(RNS_EVENT_LINK_CLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]->link_id(), link_id);
    EXPECT_EQ(closed[0]->reason(), "link closed by peer");
}

TEST_F(LibrnsLink, FileAnswerArrivesAsResource) {
    auto id = request("/file/report.bin");
    auto data = random_data(200 * 1024);
    ASSERT_EQ(
        rns_request_respond_file(a->node, id.data(), 16, "report.bin", data.data(), data.size()),
        0);
    ASSERT_TRUE(pump(both(), [&] { return b->has(RNS_EVENT_RESOURCE_CONCLUDED); }));
    // 200 KiB is 204800 bytes; in 60 KiB chunks that is about 3.3, so 4 progress events.
    EXPECT_EQ(b->of_kind(RNS_EVENT_RESOURCE_PROGRESS).size(), 4u);
    const Seen_Event* e = b->of_kind(RNS_EVENT_RESOURCE_CONCLUDED)[0];
    EXPECT_EQ(e->request_id(), id);
    EXPECT_EQ(e->link_id(), link_id);
    EXPECT_TRUE(e->payload == data);
    settle(both());
    // Once the file resource concludes, the request counts as answered and no failure follows.
    EXPECT_FALSE(b->has(RNS_EVENT_REQUEST_FAILED)) << "a concluded file is no pending request";
}

TEST_F(LibrnsLink, RequestToDestinationWithoutHandlerFails) {
    auto c = bus.node();
    rns_destination_announce(c->destination, nullptr, 0);
    ASSERT_TRUE(pump({a.get(), b.get(), c.get()}, [&] { return b->of_kind(1).size() >= 2; }));
    Rns_Link* other = rns_link_open(b->node, c->hash.data());
    // The second established event is for this link; the first came from the fixture's link to a.
    ASSERT_TRUE(pump({b.get(), c.get()},
                     [&] { return b->of_kind(RNS_EVENT_LINK_ESTABLISHED).size() == 2; }));
    std::array<uint8_t, 16> id{};
    uint64_t len = 0;
    ASSERT_EQ(rns_link_request(b->node, other, "/page/x.mu", nullptr, 0, 5000, id.data(), 16, &len),
              0);
    // c registered no handler, so the request fails on b's side and c never sees it.
    ASSERT_TRUE(pump({b.get(), c.get()}, [&] { return answer(RNS_EVENT_REQUEST_FAILED, id); }));
    EXPECT_FALSE(c->has(RNS_EVENT_REQUEST));
    rns_link_close(other);
}

TEST_F(LibrnsLink, LocalCloseEmitsNothingForTheLink) {
    auto id = request("/page/index.mu");
    const uint8_t page[] = "late page";
    ASSERT_EQ(rns_request_respond(a->node, id.data(), 16, page, 9), 0);
    // b's events are cleared just before the local close, so any event afterwards would show. This
    // includes the response a already sent.
    b->events.clear();
    rns_link_close(link);
    link = nullptr;
    settle(both(), 0.3);
    EXPECT_TRUE(b->events.empty());
}

TEST_F(LibrnsLink, PacketsUpTo383BytesNeedAPath) {
    auto data = random_data(383);
    // A path to a is known from the fixture's announce; 383 bytes is the largest single packet
    // accepted.
    ASSERT_EQ(rns_packet_send(b->node, a->hash.data(), data.data(), data.size()), 0);
    ASSERT_TRUE(pump(both(), [&] { return a->has(RNS_EVENT_PACKET); }));
    const Seen_Event* e = a->of_kind(RNS_EVENT_PACKET)[0];
    EXPECT_EQ(e->destination(), a->hash);
    EXPECT_EQ(e->payload, data);

    auto big = random_data(384);
    EXPECT_NE(rns_packet_send(b->node, a->hash.data(), big.data(), big.size()), 0);
    // A destination that was never announced has no path, so sending to it fails.
    std::array<uint8_t, 16> nowhere{};
    nowhere[0] = 7;
    EXPECT_NE(rns_packet_send(b->node, nowhere.data(), data.data(), data.size()), 0);
}

TEST_F(LibrnsLink, LargePayloadIsCutToTheBuffer) {
    auto data = random_data(400);
    ASSERT_EQ(rns_link_send(link, data.data(), data.size()), 0);
    Rns_Event ev{};
    uint8_t small[100];
    // pump drives b while a is polled directly with a 100-byte buffer. A 400-byte packet then
    // comes back cut, with truncated set.
    bool got = pump({b.get()}, [&] {
        ev = Rns_Event{};
        ev.payload = small;
        ev.payload_cap = sizeof small;
        return rns_event_poll(a->node, &ev, 1) == 0 && ev.kind == RNS_EVENT_LINK_PACKET;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(ev.payload_len, 100u);
    EXPECT_NE(ev.truncated, 0);
    EXPECT_EQ(ev.payload, small) << "the caller's buffer stays in the record";
    EXPECT_EQ(0, std::memcmp(small, data.data(), 100));
}

TEST(LibrnsLinkOpen, RefusedWithUnknownDestinationByItsFormerHolder) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
    // b still holds a's path from the announce. a, no longer holding the destination, refuses the
    // link.
    rns_destination_destroy(a->destination);
    a->destination = nullptr;
    Rns_Link* link = rns_link_open(b->node, a->hash.data());
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_LINK_CLOSED); }));
    EXPECT_EQ(b->of_kind(RNS_EVENT_LINK_CLOSED)[0]->reason(), "unknown destination");
    EXPECT_FALSE(b->has(RNS_EVENT_LINK_ESTABLISHED));
    rns_link_close(link);
}

// No one holds the destination: the link gives up after its establishment time.
TEST(LibrnsLinkOpen, RefusedWithUnknownDestinationWhenNoPathComes) {
    Test_Bus bus;
    auto b = bus.node();
    std::array<uint8_t, 16> nowhere{};
    nowhere.fill(0x42);
    Rns_Link* link = rns_link_open(b->node, nowhere.data());
    ASSERT_NE(link, nullptr);
    // Before the clock moves, the link is still waiting for a path and has not closed.
    settle({b.get()});
    EXPECT_FALSE(b->has(RNS_EVENT_LINK_CLOSED));
    // Advancing 15 seconds moves past the establishment time, so the link gives up.
    rns_testing_clock_advance(15);
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_LINK_CLOSED); }));
    const Seen_Event* e = b->of_kind(RNS_EVENT_LINK_CLOSED)[0];
    EXPECT_EQ(e->reason(), "unknown destination");
    EXPECT_EQ(e->destination(), nowhere);
    rns_link_close(link);
}
