// How long a stop waits for the locks of its bus directories that other programs hold. It waits as
// long as the holders of one work: together they used WORKS_CPU or more over the last LOOK_BACK of
// the stop's own time (a holder working a tenth of a second now and then uses ten times as much, a
// shell looping on short sleeps a tenth or less). The CPU time tells, not the state a look finds:
// on a busy machine a shell forking its `sleep` may wait in the kernel, runnable or in disk wait,
// for a second. Once its looks have watched every holder over a second with none working, it goes
// on without the locks, after trying them once more; a bus whose lock's taker is stopped is not
// waited for, and when none is left, the stop goes on at once. Its own time leaves out what it
// waited for the CPU, and a slow look adds no more than a quick one, so a busy machine or a long
// scan never makes up the second: a holder that lets go meanwhile is seen by the next try. The
// holders of every bus still waited for are watched in the same looks, over the same second.
//
// A holder first seen (a child given the descriptor, or one found by a scan) is watched from then
// on. One that had used WORKS_CPU or more in its life may have worked just before: it is watched a
// second. One that used a hundredth of a core or more on average may work in turns: as the wait
// begins it is watched LOOK_BACK, which holds a whole turn. One that had used less, such as each
// `sleep` a looping shell starts, did not work before either, and whoever started it was watched
// meanwhile: it changes nothing.
//
// A look is cheap (the lock list, the holders' states and their new children's descriptors). The
// holders that share the takers' descriptors are also looked for by reading every process's
// descriptors, which may cost much: once for all the buses, before giving up unless such a scan
// came since the looks last saw a holder work, and as the wait begins when the kernel names no
// taker (in another pid namespace, or ended), so that they are watched from then on; never sooner
// than nine times the CPU the last one took after it, so that it costs at most a tenth of a core.
#include "internal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr double LOOK_EVERY = 0.05;
constexpr double IDLE_ENOUGH = 1.0;
// What one look may add to the second: a gap longer than this between looks, or a look that took
// longer (a scan), was not watched.
constexpr double LOOK_COUNTS_AT_MOST = 2 * LOOK_EVERY;
constexpr double SCAN_SHARE = 0.1;
// CPU seconds the holders of a bus use over LOOK_BACK while they work: to the nanosecond for a
// holder of one thread, in clock ticks of 10 ms for others (one is then enough). Two seconds hold
// a whole turn of a holder working a tenth of a second in each, however much a busy machine
// stretches its work, or a second of that work; one second may hold only the last tenth of a
// second of it, which a busy machine gives a few milliseconds of CPU.
constexpr double WORKS_CPU = 0.01;
constexpr double LOOK_BACK = 2 * IDLE_ENOUGH;

double seconds_of(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double thread_cpu() {
    timespec t{};
    return clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0 ? seconds_of(t) : 0;
}

// Seconds this thread has waited for a CPU while it could run; 0 when the kernel does not say.
double run_queue_wait() {
    std::FILE* stats = std::fopen("/proc/thread-self/schedstat", "re");
    if (!stats) return 0;
    unsigned long long ran = 0, waited = 0;
    const bool read = std::fscanf(stats, "%llu %llu", &ran, &waited) == 2;
    std::fclose(stats);
    return read ? static_cast<double>(waited) / 1e9 : 0;
}

// Time that passed for this thread: the clock less what it waited for the CPU.
double own_time() {
    return now_monotonic() - run_queue_wait();
}

// Looks for the holders sharing the takers' descriptors; false when a stop signal cut it short.
bool scan(Lock_Wait& w) {
    std::vector<Lock_Scan> scans;
    for (auto& [dir, bus] : w.buses) scans.push_back({&dir, &bus.look});
    const double cpu = thread_cpu();
    if (!lock_holders_scan(scans)) return false;
    const double cost = std::max(0.0, thread_cpu() - cpu);
    w.next_scan = now_monotonic() + cost * (1 - SCAN_SHARE) / SCAN_SHARE;
    w.scanned_at = w.watched;
    return true;
}

// Looks at each bus's holders; whether every bus not given up is quiet: watched long enough, and
// nobody worked over its last LOOK_BACK. A holder first seen that had used CPU time may have
// worked just before: it is watched a second; one that used a hundredth of a core or more in its
// life may work in turns, and is watched `busy_newcomer_watch`.
bool look(Lock_Wait& w, double busy_newcomer_watch) {
    bool quiet = true;
    for (auto& [dir, bus] : w.buses) {
        if (bus.stopped) continue;
        const Holders_Seen seen = lock_holders_look(dir, bus.look);
        if (seen.stopped) {
            bus.stopped = true;
            continue;
        }
        if (seen.newcomer_cpu >= WORKS_CPU)
            bus.until = std::max(bus.until, w.watched + IDLE_ENOUGH);
        if (seen.newcomer_share >= WORKS_CPU)
            bus.until = std::max(bus.until, w.watched + busy_newcomer_watch);
        bus.used.emplace_back(w.watched, seen.cpu);
        double used = 0;
        while (bus.used.front().first <= w.watched - LOOK_BACK) bus.used.pop_front();
        for (const auto& [at, cpu] : bus.used) used += cpu;
        if (used >= WORKS_CPU) w.worked_at = w.watched;
        quiet = quiet && used < WORKS_CPU && w.watched >= bus.until;
    }
    return quiet;
}

} // namespace

bool lock_wait_goes_on(Lock_Wait& w, const std::vector<std::string>& dirs) {
    std::erase_if(w.buses, [&](const auto& bus) {
        return std::find(dirs.begin(), dirs.end(), bus.first) == dirs.end();
    });
    for (const std::string& dir : dirs)
        if (auto [bus, added] = w.buses.try_emplace(dir); added)
            bus->second.until = w.watched + IDLE_ENOUGH;
    if (now_monotonic() < w.next_look) return true;
    const double look_start = own_time();
    if (w.last_look >= 0)
        w.watched += std::clamp(look_start - w.last_look, 0.0, LOOK_COUNTS_AT_MOST);
    // Not on the first look: a program that writes a record lets go before the next.
    const bool taker_unknown = std::any_of(w.buses.begin(), w.buses.end(), [](const auto& bus) {
        return bus.second.look.taker_unknown;
    });
    if (++w.looks == 2 && taker_unknown && now_monotonic() >= w.next_scan && !scan(w)) return true;
    bool quiet = look(w, LOOK_BACK);
    if (std::all_of(w.buses.begin(), w.buses.end(),
                    [](const auto& bus) { return bus.second.stopped; }))
        return false;
    // Before giving up, the holders are looked for anew: a child given the descriptor may work.
    if (quiet && w.scanned_at <= w.worked_at && now_monotonic() >= w.next_scan) {
        if (!scan(w)) return true;
        // One found only now adds a second at most.
        quiet = look(w, IDLE_ENOUGH);
    }
    if (quiet && w.scanned_at > w.worked_at) return false;
    w.last_look = look_start;
    w.next_look = now_monotonic() + LOOK_EVERY;
    return true;
}
