// A reader that goes away (qel-listen | head -1) ends the run, never by
// SIGPIPE: status 1, and standard error says only that the output failed (no
// report of announces it stopped listening for).
#include <unistd.h>

#include "listen_fixture.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
};

const Case CASES[] = {
    {"timed", {"-t", "30"}},
    {"server_forever", {"--server", "-t", "0"}},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Listen_Output_Closed : public Listen_Test, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(Listen_Output_Closed, EndsTheRunWithOne) {
    make_identity("me");
    Child run = start_listener("me", GetParam().args);
    ASSERT_TRUE(child_wait_output(run, "listen    ", 15)) << run.out << run.err;
    close(run.out_fd);
    run.out_fd = -1;
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qel-listen: cannot write standard output: Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Output_Closed, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });
