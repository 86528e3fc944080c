// A peer in another process killed in the middle of answering a request.
#include "bus_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

// The child: holds a destination and answers every request with a large answer, slowly drained.
[[noreturn]] static void serve_until_killed(const std::string& config, const std::string& id_path) {
    Rns_Node* node = rns_node_create(config.c_str());
    Rns_Identity* identity = rns_identity_load(id_path.c_str());
    // The distinct exit codes 2, 3 and 4 tell where the child stopped. _exit skips the atexit
    // handlers and static destructors it inherited from the test process.
    if (!node || !identity || rns_node_set_identity(node, identity) != 0) _exit(2);
    const char* aspects[] = {"delivery"};
    Rns_Destination* dest = rns_destination_create(node, identity, "lxmf", aspects, 1, 1);
    if (!dest || rns_node_start(node) != 0) _exit(3);
    rns_destination_register_request_handler(dest, "/file/big");
    rns_destination_announce(dest, nullptr, 0);
    // A 32 MiB answer keeps the transfer under way long enough for the parent to see progress and
    // kill this process mid-answer.
    std::vector<uint8_t> answer(32 << 20, 0x5a);
    // The child ends itself after 60 seconds, so it cannot outlive a parent that never kills it.
    time_t give_up = time(nullptr) + 60;
    while (time(nullptr) < give_up) {
        Rns_Event ev{};
        // Events other than requests are ignored.
        if (rns_event_poll(node, &ev, 10) == 0 && ev.kind == RNS_EVENT_REQUEST)
            rns_request_respond_file(node, ev.request_id, 16, "big", answer.data(), answer.size());
    }
    _exit(4);
}

TEST(LibrnsKilledPeer, LinkClosesAndWaitingRequestFails) {
    Test_Bus bus;
    std::string child_id = write_identity_file(bus.dir.path, "child-identity");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child never returns here, because serve_until_killed does not return.
    if (pid == 0) serve_until_killed(bus.config, child_id);

    // Both start at once: the link finds the child by asking for its path.
    auto b = bus.node();
    auto dest = delivery_hash_of(child_id);
    Rns_Link* link = rns_link_open(b->node, dest.data());
    // The request is sent only once the link is established.
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_LINK_ESTABLISHED); }));
    ASSERT_NE(link, nullptr);
    std::array<uint8_t, 16> id{};
    uint64_t len = 0;
    ASSERT_EQ(rns_link_request(b->node, link, "/file/big", nullptr, 0, 60000, id.data(), 16, &len),
              0);
    // Killing only after the first progress event makes the peer die during the transfer, not
    // before it starts answering.
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_RESOURCE_PROGRESS); }));
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is gone before the node is asked to notice.
    waitpid(pid, &status, 0);

    // Both must be seen: the waiting request fails and the link closes.
    ASSERT_TRUE(pump({b.get()}, [&] {
        return b->has(RNS_EVENT_REQUEST_FAILED) && b->has(RNS_EVENT_LINK_CLOSED);
    }));
    EXPECT_FALSE(b->has(RNS_EVENT_RESOURCE_CONCLUDED)) << "the transfer was cut short";
    auto closed = b->of_kind(RNS_EVENT_LINK_CLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]->reason(), "peer gone");
    EXPECT_EQ(closed[0]->destination(), dest);
    const Seen_Event* failed = b->of_kind(RNS_EVENT_REQUEST_FAILED)[0];
    EXPECT_EQ(failed->request_id(), id);
    EXPECT_EQ(failed->reason(), "link closed");
    rns_link_close(link);
}
