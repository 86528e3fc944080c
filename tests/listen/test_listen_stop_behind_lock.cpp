// A listener stopped while another program holds the bus's lock and a key it heard waits to be
// written: the stop waits while that program works, and no longer once it sleeps (under flock,
// also with its child stopped) or a second stop signal comes; what it did not write it says.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "listen_fixture.h"
#include "support/bus_lock.h"
#include "support/test_env.h"

namespace {

struct Case {
    Bus_Lock_Holder holder;
    // For a spinner: how long it spins on once the stop has begun.
    int spins_on;
    bool second_sigterm;
    bool written;
};

const Case CASES[] = {
    {Bus_Lock_Holder::Sleeps, 0, false, false},
    {Bus_Lock_Holder::Stopped_Child, 0, false, false},
    {Bus_Lock_Holder::Spins, 8, false, true},
    {Bus_Lock_Holder::Spins, 40, true, false},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << bus_lock_holder_name(c.holder) << " " << c.spins_on;
}

// The destinations of a keys file's records, as hex.
std::vector<std::string> key_file_destinations(const std::string& path) {
    const std::string file = file_text(path);
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 90 <= file.size(); at += 90) {
        std::string hex;
        for (std::size_t i = 0; i < 16; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(file[at + i]));
            hex += two;
        }
        out.push_back(hex);
    }
    return out;
}

class Listen_Stop_Behind_Lock : public Listen_Test, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(Listen_Stop_Behind_Lock, WaitsOnlyWhileTheHolderWorksAndSaysTheKeysNotWritten) {
    const Case& c = GetParam();
    Bus_Lock lock;
    ASSERT_TRUE(bus_lock_take(lock, bus, c.holder));
    make_identity("me");
    Child run = start_listener("me", {"--server", "-t", "0"});
    ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 30)) << run.out << run.err;
    // A destination new to the listener, heard while the lock is held: its key waits.
    std::filesystem::create_directories(root + "/crowd");
    Child peer =
        start_tool("listen_announcer", {rns_config, root + "/crowd", "300", "lxmf", "Heard", "-"});
    ASSERT_TRUE(child_wait_output(peer, "ready\n", 30)) << peer.err;
    const std::string heard = peer.out.substr(0, 32);
    ASSERT_TRUE(child_wait_output(run, "heard lxmf=1", 30)) << run.out << run.err;

    kill(run.pid, SIGTERM);
    if (c.spins_on > 0) {
        // The report comes just before the stop.
        ASSERT_TRUE(child_wait_output(run, "--- final ---\n", 30)) << run.out << run.err;
        bus_lock_let_go(lock, c.spins_on);
    }
    // The holder goes on long after these bounds, unless it spins 8 s.
    if (c.second_sigterm)
        wait_until([&] { return kill(run.pid, SIGTERM) != 0 || !child_running(run); }, 30);
    const Child_Result r = child_finish(run, c.written ? 120 : 30);
    kill(peer.pid, SIGKILL);
    child_finish(peer, 5);

    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = "librns: 1 heard keys not written to the keys file in " + bus + "\n";
    EXPECT_EQ(r.err, c.written ? "" : said);
    const auto in_file = key_file_destinations(bus + "/keys");
    EXPECT_EQ(std::count(in_file.begin(), in_file.end(), heard), c.written ? 1 : 0) << heard;
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Stop_Behind_Lock, ::testing::ValuesIn(CASES),
                         [](const auto& info) {
                             std::string name = bus_lock_holder_name(info.param.holder);
                             if (info.param.spins_on)
                                 name.append("_").append(std::to_string(info.param.spins_on)) +=
                                     's';
                             return name;
                         });
