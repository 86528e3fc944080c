// Runs that outlast the test: forever with --server and a timeout of 0,
// long timeouts, and a timeout too large for the clock, which must still
// listen rather than end at once. A stop signal (SIGTERM, SIGINT, SIGHUP)
// ends each of them as the time limit would: the final report and its status.
#include <csignal>
#include <filesystem>

#include "listen_fixture.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* listen_seconds;
    bool server;
    int signal;
};

const Case CASES[] = {
    {"default_timeout", {}, "30", false, SIGTERM},
    {"underscores", {"-t", "1_000"}, "1000", false, SIGINT},
    {"hex_with_server", {"--timeout", "0x1e", "--server"}, "30", true, SIGHUP},
    {"server_forever", {"--server", "-t", "0"}, "until stopped", true, SIGINT},
    {"largest_timeout", {"-t", "9223372036854775807"}, "9223372036854775807", false, SIGHUP},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Listen_Until_Signal : public Listen_Test, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(Listen_Until_Signal, ListensUntilStoppedThenReports) {
    const Case& c = GetParam();
    make_identity("me");
    Child run = start_listener("me", c.args);
    // The first summary comes two seconds into the loop.
    ASSERT_TRUE(child_wait_output(run, "heard lxmf=0", 15)) << run.out << run.err;
    EXPECT_TRUE(child_running(run));
    kill(run.pid, c.signal);
    const Child_Result r = child_finish(run, 10);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out.rfind(header("me", c.listen_seconds), 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("page server enabled\n") != std::string::npos, c.server);
    // A directory of its own holds no lock or pid file of the listener.
    EXPECT_FALSE(std::filesystem::exists(data_dir("me") + "/qel-listen.pid"));
    EXPECT_FALSE(std::filesystem::exists(data_dir("me") + "/qel-tui.lock"));
    const std::string final_summary = "--- final ---\n" + counts_line(0, 0, 0, 0);
    if (c.server) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.ends_with(final_summary + "served    0\nok\n")) << r.out;
        EXPECT_EQ(r.err, "");
    } else {
        // Alone on its bus it heard nobody.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(final_summary)) << r.out;
        EXPECT_EQ(r.err, "no lxmf.delivery or nomadnetwork.node announces heard\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Until_Signal, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });
