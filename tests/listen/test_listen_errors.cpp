// The session's errors reach standard error while the listener runs.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "listen_fixture.h"
#include "lxmf/destination.h"
#include "lxmf/hex.h"

TEST_F(Listen_Test, AMissingNetworkConfigurationIsReported) {
    make_identity("me");
    const std::string missing = root + "/missing.conf";
    // Whatever bus the library falls back to lies inside this test's folder.
    const std::string runtime = root + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    Child run =
        child_start(QEL_LISTEN_BIN, {"--data-dir", data_dir("me"), "-c", missing, "-t", "0"},
                    {{"HOME", root + "/home"}, {"XDG_RUNTIME_DIR", runtime}});
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("session error: missing rns config " + missing + "\n"), std::string::npos)
        << r.err;
}

TEST_F(Listen_Test, ErrorsArePrintedAsTheyCome) {
    const Lxmf_Identity me = make_identity("me");
    make_identity("peer");
    Child run = start_listener("me", {"-t", "60"});
    ASSERT_TRUE(child_wait_output(run, "announced lxmf.delivery", 10)) << run.out << run.err;
    EXPECT_EQ(run.err, "");

    // Delivered here but addressed to someone else: refused, and said so at once.
    Child send = start_tool("net_test_peer", {rns_config, data_dir("peer") + "/identity", "send",
                                              hash_hex(delivery_destination_hash(me.hash)), "link",
                                              "hi", "there", "0", "to-other"});
    EXPECT_EQ(child_finish(send, 20).status, 0);
    EXPECT_TRUE(child_wait_error(run, "session error: lxmf message for another destination\n", 10))
        << run.err;
    EXPECT_TRUE(child_running(run));
    kill(run.pid, SIGTERM);
    const Child_Result r = child_finish(run, 10);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("--- final ---\n"), std::string::npos) << r.out;
}

TEST_F(Listen_Test, AFailedStartIsReportedOnce) {
    std::filesystem::create_directories(data_dir("me"));
    std::ofstream(data_dir("me") + "/identity") << "short";
    Child run = start_listener("me", {"-t", "0"});
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "session create failed: identity load failed " + data_dir("me") + "/identity\n");
}

// A bus folder the user made open to others is refused by the library, and the
// failure line says the library's reason, not only that the start failed.
TEST_F(Listen_Test, ABusItMayNotUseIsRefusedWithTheLibrarysReason) {
    make_identity("me");
    ASSERT_EQ(mkdir(bus.c_str(), 0700), 0);
    ASSERT_EQ(chmod(bus.c_str(), 0755), 0);
    Child run = start_listener("me", {"-t", "0"});
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("session start failed: node start failed: refusing the bus directory " +
                         bus + ": group or others have access to it\n"),
              std::string::npos)
        << r.err;
}

// On a client's data directory what the listener receives is the user's: a
// message it cannot write is said so as it comes and at the end, and the run
// does not end with "ok".
TEST_F(Listen_Test, AMessageThatCannotBeSavedFailsTheRun) {
    const Lxmf_Identity me = make_identity("me");
    make_identity("peer");
    std::ofstream(data_dir("me") + "/config") << "[client]\n";
    std::ofstream(data_dir("me") + "/conversations") << "not a folder";
    Child run = start_listener("me", {"--server", "-t", "600"});
    ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 10)) << run.out << run.err;

    Child send = start_tool("net_test_peer", {rns_config, data_dir("peer") + "/identity", "send",
                                              hash_hex(delivery_destination_hash(me.hash)), "link",
                                              "hi", "there"});
    EXPECT_EQ(child_finish(send, 20).status, 0);
    EXPECT_TRUE(child_wait_error(run, "session error: could not save conversation with ", 10))
        << run.err;

    advance_clock(600);
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\ncould not save conversation with "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("served    0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ok\n"), std::string::npos) << r.out;
}
