// A listener's stop waiting for the bus lock that another program holds, on a machine of 4,000
// more idle processes of the user with 16 descriptors open each (forked here).
// BM_StopWaitBehindAWorkingHolder: the holder spins with the lock; the figure cpu_per_second is
// the CPU the waiting listener uses per second of the wait. Goal: a tenth of a core at most.
// BM_StopWaitBehindAHolderWorkingInTurns: the one that took the lock waits for its child, which
// works 0.1 s of CPU time and sleeps 0.9 s in turns with it; the same figure, over 3 s of the wait,
// and gave_up: the share of stops that ended within those 3 s (the goal is none).
// BM_StopBehindASleepingHolder: the holder sleeps; the time is the stop's (SIGTERM to its end, 20 s
// at most), cpu_seconds what it used from its final report on, and still_waiting the share of stops
// that had not ended within 20 s. Goal: within 2 s on a machine of 4,000 processes.
// BM_StopBehindALoopingHolder: the same behind a shell looping on `sleep 0.3`, each `sleep` given
// the lock's descriptor; BM_StopBehindASleeperLeftHoldingTheLock: behind a `sleep 300` that a
// shell left holding the lock, the shell and the one that took the lock gone. Goals as above.
// The program is QEL_LISTEN_BIN when set, else the one built beside this benchmark; a second one,
// QEL_LISTEN_OTHER_BIN, is measured beside it in the same run when set (another build).
#include "bench_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "librns.h"
#include "lxmf/announce.h"
#include "lxmf/identity.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int IDLE_PROCESSES = 4000;
constexpr int DESCRIPTORS = 16;
constexpr auto STOP_WAITS_AT_MOST = std::chrono::seconds(20);

std::string program(const char* variable, const char* built) {
    const char* given = std::getenv(variable);
    return given && *given ? given : built ? built : "";
}

// Forked once, ended with this process.
void make_machine_busy() {
    static bool made = false;
    if (made) return;
    made = true;
    const pid_t me = getpid();
    for (int n = 0; n < IDLE_PROCESSES; n++) {
        if (fork() != 0) continue;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != me) _exit(0);
        for (int d = 0; d < DESCRIPTORS; d++) open("/dev/null", O_RDONLY);
        for (;;) pause();
    }
}

enum class Holder { Spins, Sleeps, Child_Works_In_Turns, Loops_On_Short_Sleeps, Left_A_Sleeper };

double cpu_clock() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A process holding the bus directory's lock, leading a process group of its own: spinning,
// asleep, asleep while its child works with it in turns, or a shell that loops on short sleeps or
// leaves a sleeper holding the lock and ends (reaped here before this returns).
pid_t hold_lock(const std::string& dir, Holder how) {
    const pid_t pid = fork();
    if (pid != 0) {
        setpgid(pid, pid);
        if (how == Holder::Left_A_Sleeper) waitpid(pid, nullptr, 0);
        return pid;
    }
    setpgid(0, 0);
    if (how != Holder::Left_A_Sleeper) prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (how == Holder::Loops_On_Short_Sleeps)
        execl("/bin/sh", "sh", "-c", "while :; do sleep 0.3; done", nullptr);
    if (how == Holder::Left_A_Sleeper) execl("/bin/sh", "sh", "-c", "sleep 300 & exit", nullptr);
    volatile unsigned long spin = 0;
    if (how == Holder::Spins)
        for (;;) spin = spin + 1;
    if (how == Holder::Child_Works_In_Turns && fork() == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            const double until = cpu_clock() + 0.1;
            while (cpu_clock() < until) spin = spin + 1;
            usleep(900000);
        }
    }
    for (;;) pause();
}

bool locked(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) close(fd);
    return held;
}

struct Listener {
    pid_t pid = -1;
    int out = -1;
    std::string said;
};

Listener start_listener(const std::string& path, const std::string& dir) {
    std::vector<std::string> args = {
        path,         "--server",    "-t",           "0",
        "--data-dir", dir + "/data", "--rns-config", dir + "/rns.conf"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    Listener l;
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return l;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipe_ends[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&l.pid, path.c_str(), &files, nullptr, argv.data(), environ) != 0) l.pid = -1;
    posix_spawn_file_actions_destroy(&files);
    close(pipe_ends[1]);
    l.out = pipe_ends[0];
    return l;
}

bool wait_output(Listener& l, const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (l.said.find(text) == std::string::npos && Clock::now() < end) {
        pollfd p{l.out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(l.out, buffer, sizeof buffer);
        if (n <= 0) return false;
        l.said.append(buffer, static_cast<std::size_t>(n));
    }
    return l.said.find(text) != std::string::npos;
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = all.rfind(')');
    unsigned long long user = 0, system = 0;
    if (end == std::string::npos ||
        std::sscanf(all.c_str() + end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &user, &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A node of this process announcing a destination new to the bus.
struct Announcer {
    Rns_Node* node = nullptr;
    Rns_Identity* identity = nullptr;
    Rns_Destination* destination = nullptr;
    ~Announcer() {
        if (destination) rns_destination_destroy(destination);
        if (node) rns_node_stop(node);
        if (identity) rns_identity_destroy(identity);
        if (node) rns_node_destroy(node);
    }
};

bool announce(Announcer& a, const std::string& dir) {
    Lxmf_Identity me;
    const std::string path = dir + "/peer-identity";
    if (!identity_generate(me) || !identity_save_file(me, path)) return false;
    a.node = rns_node_create((dir + "/rns.conf").c_str());
    a.identity = rns_identity_load(path.c_str());
    const char* aspects[] = {"delivery"};
    if (!a.node || !a.identity || rns_node_set_identity(a.node, a.identity) != 0) return false;
    a.destination = rns_destination_create(a.node, a.identity, "lxmf", aspects, 1, 1);
    if (!a.destination || rns_node_start(a.node) != 0) return false;
    const auto data = announce_app_data("Bench", std::nullopt);
    return rns_destination_announce(a.destination, data.data(), data.size()) == 0;
}

// One listener that heard a key while the holder held the lock, then got SIGTERM; the wait is
// measured by `measure`, then everything ends.
template <typename Measure>
bool stop_behind(const std::string& listener, Holder holder_does, Measure measure) {
    const std::string dir = bench_dir();
    std::filesystem::create_directories(dir + "/bus");
    std::filesystem::permissions(dir + "/bus", std::filesystem::perms::owner_all);
    std::ofstream(dir + "/rns.conf") << "[interfaces]\n  [[Local Bus]]\n    type = UnixBus\n"
                                        "    enabled = yes\n    path = "
                                     << dir << "/bus\n";
    const pid_t holder = hold_lock(dir + "/bus", holder_does);
    while (!locked(dir + "/bus")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ok = false;
    {
        Announcer peer;
        Listener l = start_listener(listener, dir);
        if (l.pid > 0 && wait_output(l, "page server enabled") && announce(peer, dir) &&
            wait_output(l, "heard lxmf=1")) {
            const auto stop = Clock::now();
            kill(l.pid, SIGTERM);
            ok = wait_output(l, "--- final ---") && measure(l.pid, stop);
        }
        if (l.pid > 0) {
            kill(l.pid, SIGKILL);
            waitpid(l.pid, nullptr, 0);
        }
        if (l.out >= 0) close(l.out);
        kill(-holder, SIGKILL); // and all it started
        waitpid(holder, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
    return ok;
}

// The listener's CPU over 3 s of its wait; a stop that ends sooner is counted in gave_up.
void stop_wait_cpu(benchmark::State& state, const std::string& listener, Holder holder,
                   bool may_give_up) {
    make_machine_busy();
    double cpu = 0, waited = 0;
    int gave_up = 0;
    for (auto _ : state) {
        const bool ok = stop_behind(listener, holder, [&](pid_t pid, Clock::time_point) {
            const double before = cpu_seconds(pid);
            const auto start = Clock::now();
            siginfo_t info{};
            while (Clock::now() - start < std::chrono::seconds(3) &&
                   waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const double after = cpu_seconds(pid);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            cpu += after - before;
            waited += seconds;
            gave_up += info.si_pid != 0;
            return before >= 0 && after >= 0 && (may_give_up || info.si_pid == 0);
        });
        if (!ok) {
            state.SkipWithError("the stop did not wait");
            break;
        }
    }
    state.counters["cpu_per_second"] = waited > 0 ? cpu / waited : 0;
    state.counters["gave_up"] = benchmark::Counter(gave_up, benchmark::Counter::kAvgIterations);
}

void BM_StopWaitBehindAWorkingHolder(benchmark::State& state, const std::string& listener) {
    stop_wait_cpu(state, listener, Holder::Spins, false);
}

void BM_StopWaitBehindAHolderWorkingInTurns(benchmark::State& state, const std::string& listener) {
    stop_wait_cpu(state, listener, Holder::Child_Works_In_Turns, true);
}

// The stop's time (SIGTERM to its end, STOP_WAITS_AT_MOST when it had not ended by then) and its
// CPU from its final report on.
void stop_time(benchmark::State& state, const std::string& listener, Holder holder) {
    make_machine_busy();
    double cpu = 0;
    int still_waiting = 0;
    for (auto _ : state) {
        const bool ok = stop_behind(listener, holder, [&](pid_t pid, Clock::time_point stop) {
            const double before = cpu_seconds(pid);
            siginfo_t info{};
            while (Clock::now() - stop < STOP_WAITS_AT_MOST &&
                   waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double after = cpu_seconds(pid);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - stop).count());
            cpu += after - before;
            still_waiting += info.si_pid == 0;
            return before >= 0 && after >= 0;
        });
        if (!ok) {
            state.SkipWithError("the stop did not begin");
            break;
        }
    }
    state.counters["cpu_seconds"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["still_waiting"] =
        benchmark::Counter(still_waiting, benchmark::Counter::kAvgIterations);
}

void BM_StopBehindASleepingHolder(benchmark::State& state, const std::string& listener) {
    stop_time(state, listener, Holder::Sleeps);
}

void BM_StopBehindALoopingHolder(benchmark::State& state, const std::string& listener) {
    stop_time(state, listener, Holder::Loops_On_Short_Sleeps);
}

void BM_StopBehindASleeperLeftHoldingTheLock(benchmark::State& state, const std::string& listener) {
    stop_time(state, listener, Holder::Left_A_Sleeper);
}

const bool registered = [] {
    for (const auto& [name, path] :
         {std::pair{"built", program("QEL_LISTEN_BIN", QEL_LISTEN_BUILT)},
          std::pair{"other", program("QEL_LISTEN_OTHER_BIN", nullptr)}}) {
        if (path.empty()) continue;
        benchmark::RegisterBenchmark(
            (std::string("BM_StopWaitBehindAWorkingHolder/") + name).c_str(),
            BM_StopWaitBehindAWorkingHolder, path)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(
            (std::string("BM_StopWaitBehindAHolderWorkingInTurns/") + name).c_str(),
            BM_StopWaitBehindAHolderWorkingInTurns, path)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kSecond);
        using Measure = void (*)(benchmark::State&, const std::string&);
        const std::pair<const char*, Measure> stops[] = {
            {"BM_StopBehindASleepingHolder/", BM_StopBehindASleepingHolder},
            {"BM_StopBehindALoopingHolder/", BM_StopBehindALoopingHolder},
            {"BM_StopBehindASleeperLeftHoldingTheLock/", BM_StopBehindASleeperLeftHoldingTheLock}};
        for (const auto& [stop, measure] : stops)
            benchmark::RegisterBenchmark((std::string(stop) + name).c_str(), measure, path)
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
