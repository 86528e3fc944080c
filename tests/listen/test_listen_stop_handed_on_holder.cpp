// A listener's stop behind a process that the bus lock was handed on to and that works in turns
// (0.1 s of CPU time, then 0.9 s asleep): the stop waits as long as it works and writes every key
// it heard once it ends. The lock is taken by `flock BUSDIR COMMAND` beside 2,000 idle processes of
// the user, or, in a pid namespace of the listener's, by a process that handed it to its child and
// ended: there the kernel names no holder at all.
//
// The one beside 2,000 idle processes loads the machine: its suite's name holds Busy_Machine, which
// the suite runs alone.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "listen_fixture.h"
#include "support/bus_lock.h"
#include "support/key_file_records.h"
#include "support/test_env.h"

namespace {

constexpr int HEARD = 3;

// The first process under `ancestor` named `name`, or -1.
pid_t descendant_named(pid_t ancestor, const std::string& name) {
    std::vector<pid_t> todo = {ancestor};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::istringstream children(
            file_text("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children"));
        for (pid_t child; children >> child;) {
            if (file_text("/proc/" + std::to_string(child) + "/comm") == name + "\n") return child;
            todo.push_back(child);
        }
    }
    return -1;
}

// Whether another process holds the directory's lock.
bool locked(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    return held;
}

class Listen_Stop_Handed_On_Holder : public Listen_Test {
protected:
    // Announces HEARD destinations new to the bus and waits until the listener heard them.
    void hear(Child& run) {
        std::filesystem::create_directories(root + "/crowd");
        std::vector<std::string> args = {rns_config, root + "/crowd", "300"};
        for (int n = 0; n < HEARD; n++) args.insert(args.end(), {"lxmf", "Heard", "-"});
        peers = start_tool("listen_announcer", args);
        ASSERT_TRUE(child_wait_output(peers, "ready\n", 60)) << peers.err;
        for (int n = 0; n < HEARD; n++) heard.push_back(peers.out.substr(33 * n, 32));
        const std::string counts = "heard lxmf=" + std::to_string(HEARD) + " ";
        ASSERT_TRUE(child_wait_output(run, counts, 60)) << run.out << run.err;
    }

    void expect_every_key_written(const Child_Result& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string& hash : heard)
            EXPECT_EQ(key_file_records_for(bus + "/keys", hash), 1) << hash;
    }

    void TearDown() override {
        for (Child* c : {&peers, &machine})
            if (c->pid > 0) {
                kill(c->pid, SIGKILL);
                child_finish(*c, 10);
            }
        Listen_Test::TearDown();
    }

    Child peers, machine;
    std::vector<std::string> heard;
};

class Listen_Stop_Busy_Machine_Handed_On_Holder : public Listen_Stop_Handed_On_Holder {};

} // namespace

TEST_F(Listen_Stop_Busy_Machine_Handed_On_Holder,
       FlockCommandWorkingInTurnsIsWaitedForAndEveryKeyWritten) {
    machine = start_tool("busy_machine", {"2000", "0"});
    ASSERT_TRUE(child_wait_output(machine, "ready\n", 120)) << machine.err;
    Bus_Lock lock;
    ASSERT_TRUE(bus_lock_take(lock, bus, Bus_Lock_Holder::Works_In_Turns));
    make_identity("me");
    Child run = start_listener("me", {"--server", "-t", "0"});
    ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 60)) << run.out << run.err;
    ASSERT_NO_FATAL_FAILURE(hear(run));
    ASSERT_TRUE(locked(bus)) << "the holder ended before the stop";
    kill(run.pid, SIGTERM);
    expect_every_key_written(child_finish(run, 60));
}

TEST_F(Listen_Stop_Handed_On_Holder,
       InAPidNamespaceTheOneHandedTheLockIsWaitedForAndEveryKeyWritten) {
    make_identity("me");
    std::filesystem::create_directories(bus);
    std::filesystem::permissions(bus, std::filesystem::perms::owner_all);
    Child run = start_tool("work_in_turns",
                           {"--pid-namespace", bus, "100", "900", "15", "--", QEL_LISTEN_BIN,
                            "--data-dir", data_dir("me"), "--server", "-t", "0"});
    if (!child_wait_output(run, "page server enabled\n", 60)) {
        const Child_Result r = child_finish(run, 10);
        if (r.status == 77) GTEST_SKIP() << "no pid namespace here: " << r.err;
        FAIL() << r.out << r.err;
    }
    ASSERT_NO_FATAL_FAILURE(hear(run));
    pid_t listener = -1;
    ASSERT_TRUE(
        wait_until([&] { return (listener = descendant_named(run.pid, "qel-listen")) > 0; }));
    ASSERT_TRUE(locked(bus)) << "the holder ended before the stop";
    kill(listener, SIGTERM);
    expect_every_key_written(child_finish(run, 60));
}
