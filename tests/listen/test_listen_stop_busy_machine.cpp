// A listener's stop behind another program's bus lock on a machine of thousands of processes:
// 2,000 more of the user's, idle, each with descriptors open. The stop writes every key it heard
// once a holder that works lets go, even while other processes keep every core busy; behind a
// holder that does not write it ends soon, and never waits for itself or for a process that only
// has the bus directory open; its looks cost little CPU.
//
// Times are bounded in the listener's own time (the clock less what it waited for a CPU, as the
// kernel counts it), which a loaded machine or a sanitizer build stretches little. What reading
// every process's descriptors costs grows with the machine's processes: the bounds on a stop that
// reads them follow their count. These tests run alone (see tests/CMakeLists.txt).
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "listen_fixture.h"
#include "support/bus_lock.h"
#include "support/process_count.h"
#include "support/process_time.h"
#include "support/test_env.h"

namespace {

constexpr int IDLE_PROCESSES = 2000;
constexpr int RECORD = 90;

// A stop's one read of every process's descriptors is bounded as on a machine of 4,000 processes,
// and given this much more for each process beyond them: in a sanitizer build beside four spinners
// a core, such a stop took 80 us more a process from 7,400 to 20,000 processes, and up to 250 us
// more a process beyond 4,000 at 6,700.
constexpr int PROCESSES_BOUNDED = 4000;
constexpr double SECONDS_A_PROCESS_MORE = 300e-6;

double read_allowance(int processes) {
    return SECONDS_A_PROCESS_MORE * std::max(0, processes - PROCESSES_BOUNDED);
}

// The destinations of a keys file's records, as raw bytes.
std::vector<std::string> key_file_destinations(const std::string& path) {
    const std::string file = file_text(path);
    std::vector<std::string> out;
    for (std::size_t at = 0; at + RECORD <= file.size(); at += RECORD)
        out.push_back(file.substr(at, 16));
    return out;
}

std::string hex_bytes(const std::string& hex) {
    std::string out;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        out += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return out;
}

// A process that opens the bus directory on a descriptor of its own, takes no lock and spins.
struct Open_Directory_Spinner {
    pid_t pid = -1;
    explicit Open_Directory_Spinner(const std::string& dir) {
        pid = fork();
        if (pid != 0) return;
        if (open(dir.c_str(), O_RDONLY | O_DIRECTORY) < 0) _exit(1);
        alarm(120);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
    }
    ~Open_Directory_Spinner() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

void leave(Child& peers) {
    if (peers.pid <= 0) return;
    kill(peers.pid, SIGKILL);
    child_finish(peers, 10);
}

class Listen_Stop_Busy_Machine : public Listen_Test {
protected:
    // The idle processes, and `spinners` that keep the cores busy; ended with the test. Waits
    // while the machine's members keep coming, however slowly a loaded machine starts them.
    void make_machine_busy(int spinners) {
        machine =
            start_tool("busy_machine", {std::to_string(IDLE_PROCESSES), std::to_string(spinners)});
        for (std::size_t said = 0; !child_wait_output(machine, "ready\n", 60);) {
            ASSERT_GT(machine.out.size(), said) << "no member came in 60 s: " << machine.err;
            said = machine.out.size();
        }
    }

    // A listener on the buses of `rns` that has heard `count` destinations new to the bus (their
    // hashes, as hex, in `heard`), whose keys wait for the lock held now.
    void start_hearing(Child& run, Child& peers, const std::string& name, const std::string& rns,
                       int count, std::vector<std::string>& heard) {
        ASSERT_NO_FATAL_FAILURE(start_listening(run, name, rns));
        hear(run, peers, name, rns, count, heard);
    }

    void start_listening(Child& run, const std::string& name, const std::string& rns) {
        make_identity(name);
        run = child_start(QEL_LISTEN_BIN, {"--data-dir", data_dir(name), "--server", "-t", "0"},
                          {{"HOME", root + "/home"}, {"QEL_RNS_CONFIG", rns}});
        ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 60)) << run.out << run.err;
    }

    // The listener has then heard `all` destinations, `count` by default.
    void hear(Child& run, Child& peers, const std::string& name, const std::string& rns, int count,
              std::vector<std::string>& heard, int all = 0) {
        const std::string crowd = root + "/crowd-" + name;
        std::filesystem::create_directories(crowd);
        std::vector<std::string> args = {rns, crowd, "300"};
        for (int n = 0; n < count; n++) args.insert(args.end(), {"lxmf", "Heard", "-"});
        peers = start_tool("listen_announcer", args);
        ASSERT_TRUE(child_wait_output(peers, "ready\n", 60)) << peers.err;
        for (int n = 0; n < count; n++) heard.push_back(peers.out.substr(33 * n, 32));
        const std::string counts = "heard lxmf=" + std::to_string(all ? all : count) + " ";
        ASSERT_TRUE(child_wait_output(run, counts, 60)) << run.out << run.err;
    }

    // Stops the listener with SIGTERM and sees it say, for each bus, the `count` keys it heard
    // there not written; its time at its end, read=false when it still ran 20 s later.
    Process_Time stop_without_the_keys(Child& run, std::span<Child> peers, int count,
                                       std::span<const std::string> buses) {
        kill(run.pid, SIGTERM);
        const Process_Time end = process_time_at_end(run.pid, 20);
        const Child_Result r = child_finish(run, 10);
        for (Child& p : peers) leave(p);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string said;
        for (const std::string& dir : buses)
            said += "librns: " + std::to_string(count) +
                    " heard keys not written to the keys file in " + dir + "\n";
        EXPECT_EQ(r.err, said);
        return end;
    }

    void TearDown() override {
        if (machine.pid > 0) {
            kill(machine.pid, SIGKILL);
            child_finish(machine, 10);
        }
        Listen_Test::TearDown();
    }

    Child machine;
};

} // namespace

// Four listeners on four buses, each behind a holder that spins with its lock for 8 s more while
// four processes a core keep the machine busy: each waits it out and writes all it heard.
TEST_F(Listen_Stop_Busy_Machine, FourStopsBehindWorkingHoldersWriteEveryHeardKeyOnceTheyLetGo) {
    constexpr int LISTENERS = 4, HEARD = 20;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ASSERT_NO_FATAL_FAILURE(make_machine_busy(static_cast<int>(4 * cores)));
    Bus_Lock locks[LISTENERS];
    Child runs[LISTENERS], peers[LISTENERS];
    std::vector<std::string> heard[LISTENERS];
    for (int n = 0; n < LISTENERS; n++) {
        const std::string name = "me" + std::to_string(n), dir = root + "/bus" + std::to_string(n);
        const std::string rns = root + "/" + name + ".conf";
        write_bus_config(rns, dir);
        ASSERT_TRUE(bus_lock_take(locks[n], dir, Bus_Lock_Holder::Spins));
        ASSERT_NO_FATAL_FAILURE(start_hearing(runs[n], peers[n], name, rns, HEARD, heard[n]));
    }
    for (Child& run : runs) kill(run.pid, SIGTERM);
    for (int n = 0; n < LISTENERS; n++) {
        ASSERT_TRUE(child_wait_output(runs[n], "--- final ---\n", 60)) << runs[n].err;
        bus_lock_let_go(locks[n], 8);
    }
    for (int n = 0; n < LISTENERS; n++) {
        SCOPED_TRACE("listener " + std::to_string(n));
        const Child_Result r = child_finish(runs[n], 120);
        leave(peers[n]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Every key heard, once (the peers may add the listener's own once the lock is free).
        const auto in_file = key_file_destinations(root + "/bus" + std::to_string(n) + "/keys");
        const auto not_once = std::count_if(heard[n].begin(), heard[n].end(), [&](auto& hash) {
            return std::count(in_file.begin(), in_file.end(), hex_bytes(hash)) != 1;
        });
        EXPECT_EQ(not_once, 0) << "of " << HEARD << " heard keys not in the file once";
    }
}

// Nobody writes: the lock's holder sleeps (with `flock BUSDIR sleep 300`; a shell under `flock`
// looping on short sleeps, each `sleep` a new holder; one that left `sleep 300` holding it and
// ended, so that the kernel names no living taker; or `flock BUSDIR sleep 300` on each of the
// listener's two buses), or the listener holds it itself (started holding it), or the only
// process that runs has the directory open without holding the lock. The stop ends within about
// a second of its own time, whatever the number of buses, and its looks cost little CPU.
enum class Nobody_Writes {
    Holder_Sleeps,
    Listener_Holds_It,
    Open_Directory_Spins,
    Holder_Loops_On_Sleep_0_5,
    Holder_Loops_On_Sleep_0_3,
    Holder_Left_A_Sleeper,
    Holders_Of_Two_Buses_Sleep,
};

Bus_Lock_Holder holder_of(Nobody_Writes how) {
    switch (how) {
    case Nobody_Writes::Holder_Loops_On_Sleep_0_5: return Bus_Lock_Holder::Loops_On_Sleep_0_5;
    case Nobody_Writes::Holder_Loops_On_Sleep_0_3: return Bus_Lock_Holder::Loops_On_Sleep_0_3;
    case Nobody_Writes::Holder_Left_A_Sleeper: return Bus_Lock_Holder::Left_A_Sleeper;
    default: return Bus_Lock_Holder::Sleeps;
    }
}

class Listen_Stop_Nobody_Writes : public Listen_Stop_Busy_Machine,
                                  public ::testing::WithParamInterface<Nobody_Writes> {};

TEST_P(Listen_Stop_Nobody_Writes, EndsSoonAndSaysTheKeysNotWritten) {
    constexpr int HEARD = 3;
    ASSERT_NO_FATAL_FAILURE(make_machine_busy(0));
    std::vector<std::string> buses = {bus};
    Bus_Lock locks[2];
    std::optional<Open_Directory_Spinner> spinner;
    Child run, peers[2];
    std::vector<std::string> heard;
    switch (GetParam()) {
    case Nobody_Writes::Listener_Holds_It:
        make_identity("me");
        std::filesystem::create_directories(bus);
        std::filesystem::permissions(bus, std::filesystem::perms::owner_all);
        run = start_tool("exec_holding_lock", {bus, QEL_LISTEN_BIN, "--data-dir", data_dir("me"),
                                               "--server", "-t", "0"});
        ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 60)) << run.out << run.err;
        ASSERT_NO_FATAL_FAILURE(hear(run, peers[0], "me", rns_config, HEARD, heard));
        break;
    case Nobody_Writes::Holders_Of_Two_Buses_Sleep: {
        buses.push_back(root + "/bus2");
        const std::string both = root + "/both.conf", second = root + "/bus2.conf";
        std::ofstream(both) << "[interfaces]\n  [[One]]\n    type = UnixBus\n    enabled = yes\n"
                            << "    path = " << buses[0] << "\n  [[Two]]\n    type = UnixBus\n"
                            << "    enabled = yes\n    path = " << buses[1] << "\n";
        write_bus_config(second, buses[1]);
        for (int n = 0; n < 2; n++)
            ASSERT_TRUE(bus_lock_take(locks[n], buses[n], Bus_Lock_Holder::Sleeps));
        ASSERT_NO_FATAL_FAILURE(start_listening(run, "me", both));
        ASSERT_NO_FATAL_FAILURE(hear(run, peers[0], "one", rns_config, HEARD, heard));
        ASSERT_NO_FATAL_FAILURE(hear(run, peers[1], "two", second, HEARD, heard, 2 * HEARD));
        break;
    }
    default:
        ASSERT_TRUE(bus_lock_take(locks[0], bus, holder_of(GetParam())));
        if (GetParam() == Nobody_Writes::Open_Directory_Spins) spinner.emplace(bus);
        ASSERT_NO_FATAL_FAILURE(start_hearing(run, peers[0], "me", rns_config, HEARD, heard));
    }
    const int processes_before = machine_processes();
    const Process_Time before = process_time(run.pid);
    ASSERT_TRUE(before.read);
    const Process_Time after = stop_without_the_keys(run, peers, HEARD, buses);
    ASSERT_TRUE(after.read) << "still waiting after 20 s";
    const int processes = std::max(processes_before, machine_processes());
    const double own = after.own - before.own, cpu = after.cpu - before.cpu;
    // A second of looks and one read of every process's descriptors: within 2 s on a machine of
    // 4,000 processes; the read grows with their number, 0.6 s at 10,000 in a sanitizer build.
    EXPECT_LT(own, 2.5 + read_allowance(processes)) << "with " << processes << " processes";
    // Asleep between its looks for about a second, the stop's, whatever the holders start or the
    // number of buses; the rest of its own time it ran.
    EXPECT_LT(own - cpu, 1.5) << "own time " << own << " s, CPU " << cpu << " s";
    // Its looks keep it asleep but for one read of every process's descriptors before it gives
    // up (a third of the wait with 10,000 processes); a stop that reads them on every look runs.
    EXPECT_LT(cpu, own / 2 + read_allowance(processes)) << "with " << processes << " processes";
}

INSTANTIATE_TEST_SUITE_P(Busy_Machine, Listen_Stop_Nobody_Writes,
                         ::testing::Values(Nobody_Writes::Holder_Sleeps,
                                           Nobody_Writes::Listener_Holds_It,
                                           Nobody_Writes::Open_Directory_Spins,
                                           Nobody_Writes::Holder_Loops_On_Sleep_0_5,
                                           Nobody_Writes::Holder_Loops_On_Sleep_0_3,
                                           Nobody_Writes::Holder_Left_A_Sleeper,
                                           Nobody_Writes::Holders_Of_Two_Buses_Sleep),
                         [](const auto& info) -> std::string {
                             switch (info.param) {
                             case Nobody_Writes::Listener_Holds_It: return "started_holding_it";
                             case Nobody_Writes::Open_Directory_Spins:
                                 return "directory_open_and_spinning";
                             case Nobody_Writes::Holders_Of_Two_Buses_Sleep:
                                 return "flock_sleep_on_two_buses";
                             default: return bus_lock_holder_name(holder_of(info.param));
                             }
                         });

// Behind a holder that works on, the stop waits 9 s using little CPU, and a second SIGTERM ends
// the wait at once: within half a second of the listener's own time.
TEST_F(Listen_Stop_Busy_Machine, AWaitBehindAWorkingHolderCostsLittleAndASecondSigtermEndsIt) {
    ASSERT_NO_FATAL_FAILURE(make_machine_busy(0));
    Bus_Lock lock;
    ASSERT_TRUE(bus_lock_take(lock, bus, Bus_Lock_Holder::Spins));
    Child run, peers;
    std::vector<std::string> heard;
    ASSERT_NO_FATAL_FAILURE(start_hearing(run, peers, "me", rns_config, 1, heard));
    kill(run.pid, SIGTERM);
    ASSERT_TRUE(child_wait_output(run, "--- final ---\n", 60)) << run.err;
    bus_lock_let_go(lock, 120);
    const Process_Time waiting = process_time(run.pid);
    std::this_thread::sleep_for(std::chrono::seconds(9));
    const Process_Time waited = process_time(run.pid);
    ASSERT_TRUE(waiting.read && waited.read) << "the stop did not wait";
    EXPECT_LT(waited.cpu - waiting.cpu, 1.5);
    const Process_Time end = stop_without_the_keys(run, {&peers, 1}, 1, {&bus, 1});
    ASSERT_TRUE(end.read) << "still waiting 20 s after the second SIGTERM";
    EXPECT_LT(end.own - waited.own, 0.5);
}
