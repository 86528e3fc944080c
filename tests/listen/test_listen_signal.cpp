// Runs that outlast the test: forever with --server and a timeout of 0,
// long timeouts, and a timeout too large for the clock, which must still
// listen rather than end at once. A signal ends each of them.
#include <csignal>

#include "listen_fixture.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* listen_seconds;
    bool server;
};

const Case CASES[] = {
    {"default_timeout", {}, "30", false},
    {"underscores", {"-t", "1_000"}, "1000", false},
    {"hex_with_server", {"--timeout", "0x1e", "--server"}, "30", true},
    {"server_forever", {"--server", "-t", "0"}, "until stopped", true},
    {"largest_timeout", {"-t", "9223372036854775807"}, "9223372036854775807", false},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Listen_Until_Signal : public Listen_Test, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(Listen_Until_Signal, ListensUntilStopped) {
    const Case& c = GetParam();
    make_identity("me");
    Child run = start_listener("me", c.args);
    // The first summary comes two seconds into the loop.
    ASSERT_TRUE(child_wait_output(run, "heard lxmf=0", 15)) << run.out << run.err;
    EXPECT_TRUE(child_running(run));
    kill(run.pid, SIGTERM);
    const Child_Result r = child_finish(run, 10);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out.rfind(header("me", c.listen_seconds), 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("page server enabled\n") != std::string::npos, c.server);
    EXPECT_EQ(r.out.find("--- final ---"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Until_Signal, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });
