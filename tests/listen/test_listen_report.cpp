// What qel-listen prints and how it ends, run as a real process on a fresh
// bus; every output is read through a pipe after the process has exited.
#include <filesystem>
#include <sstream>

#include "listen_fixture.h"
#include "lxmf/destination.h"
#include "lxmf/hex.h"

namespace {

const std::string NOTHING_HEARD = "no lxmf.delivery or nomadnetwork.node announces heard\n";
// Without --server the node serves nothing and is not announced.
const std::string ANNOUNCED = "announced lxmf.delivery\n";
const std::string ANONYMOUS = "Anonymous               "; // padded to 24

std::string delivery_line(const Lxmf_Identity& identity) {
    return "delivery  " + hash_hex(delivery_destination_hash(identity.hash)) + "\n";
}

std::vector<Hash> hash_lines(const std::string& text) {
    std::vector<Hash> hashes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Hash hash{};
        if (hex_to_hash(line, hash)) hashes.push_back(hash);
    }
    return hashes;
}

} // namespace

TEST_F(Listen_Test, TwoListenersHearEachOther) {
    const Lxmf_Identity a = make_identity("a");
    const Lxmf_Identity b = make_identity("b");
    Child run_a = start_listener("a", {"-t", "3"});
    Child run_b = start_listener("b", {"-t", "3"});
    const Child_Result ra = child_finish(run_a, 20);
    const Child_Result rb = child_finish(run_b, 20);

    auto expected = [&](const std::string& name, const Lxmf_Identity& me,
                        const Lxmf_Identity& peer) {
        // Neither serves pages, so neither announces its node.
        const std::string summary =
            counts_line(1, 0, 0, 0) +
            peer_line("lxmf", ANONYMOUS, delivery_destination_hash(peer.hash));
        return header(name, "3") + delivery_line(me) + ANNOUNCED + summary + "--- final ---\n" +
               summary + "ok\n";
    };
    EXPECT_EQ(ra.out, expected("a", a, b));
    EXPECT_EQ(ra.err, "");
    EXPECT_EQ(ra.status, 0);
    EXPECT_EQ(rb.out, expected("b", b, a));
    EXPECT_EQ(rb.err, "");
    EXPECT_EQ(rb.status, 0);
    // The listener keeps what it hears in memory only.
    EXPECT_FALSE(std::filesystem::exists(data_dir("a") + "/peers.msgpack"));
}

// Alone on the bus: the header, the start lines, a summary every two
// seconds (none in a run shorter than that), all counts 0, status 1.
TEST_F(Listen_Test, LoneListenerHearsNothing) {
    struct Case {
        std::string timeout;
        int periodic_summaries;
    };
    for (const Case& c : {Case{"0", 0}, Case{"3", 1}}) {
        SCOPED_TRACE("timeout " + c.timeout);
        const Lxmf_Identity me = make_identity("lone" + c.timeout);
        Child run = start_listener("lone" + c.timeout, {"-t", c.timeout});
        const Child_Result r = child_finish(run, 20);
        std::string expected =
            header("lone" + c.timeout, c.timeout) + delivery_line(me) + ANNOUNCED;
        for (int i = 0; i < c.periodic_summaries; ++i) expected += counts_line(0, 0, 0, 0);
        expected += "--- final ---\n" + counts_line(0, 0, 0, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, NOTHING_HEARD);
        EXPECT_EQ(r.status, 1);
    }
}

// Many peers at once: kinds, stamp costs, names cleaned of control bytes
// and padded by code points, long names whole, at most 12 peer lines.
TEST_F(Listen_Test, SummaryOfACrowd) {
    std::filesystem::create_directories(root + "/crowd");
    std::vector<std::string> specs = {
        "lxmf",  "Zo\xc3\xab \xe2\x98\x83",
        "8", // "Zoë ☃"
        "lxmf",  "evil\x1b]0;x\x07name\r",
        "-", //
        "node",  "A node name that is longer than 24 runes",
        "-", //
        "node",  "",
        "-", //
        "pn",    "-",
        "-", //
        "other", "x",
        "-", //
    };
    for (int i = 7; i <= 14; ++i) {
        specs.insert(specs.end(), {"lxmf", "peer " + std::to_string(i), "-"});
    }
    std::vector<std::string> args = {rns_config, root + "/crowd", "20"};
    args.insert(args.end(), specs.begin(), specs.end());
    Child crowd = start_tool("listen_announcer", args);
    ASSERT_TRUE(child_wait_output(crowd, "ready\n", 10)) << crowd.err;
    const std::vector<Hash> hashes = hash_lines(crowd.out);
    ASSERT_EQ(hashes.size(), 14u);

    make_identity("me");
    Child run = start_listener("me", {"-t", "1"});
    const Child_Result r = child_finish(run, 20);
    kill(crowd.pid, SIGTERM);
    child_finish(crowd, 5);

    // Hot peers in the order heard; the 13th (peer 14) is counted, not listed.
    std::string final_summary =
        counts_line(10, 2, 1, 2) +
        peer_line("lxmf", "Zo\xc3\xab \xe2\x98\x83" + std::string(19, ' '), hashes[0], "8") +
        peer_line("lxmf", "evil ]0;x name " + std::string(9, ' '), hashes[1]) +
        peer_line("node", "A node name that is longer than 24 runes", hashes[2]) +
        peer_line("node", "-" + std::string(23, ' '), hashes[3]) +
        peer_line("pn", "propagation" + std::string(13, ' '), hashes[4]);
    for (int i = 7; i <= 13; ++i) {
        const std::string name = "peer " + std::to_string(i);
        final_summary += peer_line("lxmf", name + std::string(24 - name.size(), ' '),
                                   hashes[static_cast<std::size_t>(i - 1)]);
    }
    const std::string tail = "--- final ---\n" + final_summary + "ok\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (char c : r.out) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
    }
}

// Propagation nodes and announces of other kinds do not make a run succeed.
TEST_F(Listen_Test, PropagationNodeAloneIsNotEnough) {
    std::filesystem::create_directories(root + "/crowd");
    Child crowd = start_tool(
        "listen_announcer", {rns_config, root + "/crowd", "20", "pn", "-", "-", "other", "x", "-"});
    ASSERT_TRUE(child_wait_output(crowd, "ready\n", 10)) << crowd.err;
    const std::vector<Hash> hashes = hash_lines(crowd.out);
    ASSERT_EQ(hashes.size(), 2u);

    make_identity("me");
    Child run = start_listener("me", {"-t", "1"});
    const Child_Result r = child_finish(run, 20);
    kill(crowd.pid, SIGTERM);
    child_finish(crowd, 5);

    const std::string tail = "--- final ---\n" + counts_line(0, 0, 1, 2) +
                             peer_line("pn", "propagation" + std::string(13, ' '), hashes[0]);
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err, NOTHING_HEARD);
    EXPECT_EQ(r.status, 1);
}

// An identity that is there but cannot be read is never replaced: the
// session is not created and the run ends after the header.
TEST_F(Listen_Test, SessionCreateFailure) {
    std::filesystem::create_directories(data_dir("me") + "/identity");
    Child run = start_listener("me", {"-t", "1"});
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.out, header("me", "1"));
    EXPECT_EQ(r.err,
              "session create failed: identity load failed " + data_dir("me") + "/identity\n");
    EXPECT_EQ(r.status, 1);
}
