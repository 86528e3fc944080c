// How long a stop waits for the lock of a bus directory that other programs hold. It waits as long
// as a holder writes. Every holder, the one that took the lock or one it was handed on to, however
// found, is watched over a second of the stop's own time: once its looks have found the lock held
// and no holder writing over that second, each holder included, it goes on without the lock, after
// trying it once more; at once when one that took the lock is stopped. Its own time leaves out what
// it waited for the CPU, and a slow look adds no more than a quick one, so a busy machine or a long
// scan never makes up the second: a holder that lets go meanwhile is seen by the next try.
//
// A look is cheap (the lock list, the holders' states and their new children's descriptors). The
// holders that share the taker's descriptor are also looked for by reading every process's
// descriptors, which may cost much: before giving up, and as the wait begins when the kernel names
// no taker (in another pid namespace, or ended), so that they are watched from then on; never
// sooner than nine times the CPU the last one took after it, so that it costs at most a tenth of a
// core. A holder found only before giving up is watched for a second more.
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

// Looks for the holders sharing the taker's descriptor; false when a stop signal cut it short.
bool scan(Lock_Wait& w) {
    const double cpu = thread_cpu();
    if (!lock_holders_scan(w.dir, w.look)) return false;
    const double cost = std::max(0.0, thread_cpu() - cpu);
    w.next_scan = now_monotonic() + cost * (1 - SCAN_SHARE) / SCAN_SHARE;
    return true;
}

} // namespace

bool lock_wait_goes_on(Lock_Wait& w, const std::string& dir) {
    if (w.dir != dir) {
        w.dir = dir;
        w.look = {};
        w.confirmed = false;
        w.last_look = -1;
        w.looks = 0;
    }
    if (now_monotonic() < w.next_look) return true;
    const double look_start = own_time();
    const double watched =
        w.last_look < 0 ? 0 : std::clamp(look_start - w.last_look, 0.0, LOOK_COUNTS_AT_MOST);
    // Not on the first look: a program that writes a record lets go before the next.
    if (++w.looks == 2 && w.look.taker_unknown && now_monotonic() >= w.next_scan && !scan(w))
        return true;
    Holder holder = lock_holder(dir, w.look, watched);
    if (holder == Holder::Writing) {
        w.idle = 0;
        w.confirmed = false;
    } else if (holder != Holder::Stopped) {
        w.idle += watched;
    }
    // Before giving up, the holders are looked for anew: a child given the descriptor may write.
    if (holder != Holder::Writing && holder != Holder::Stopped && w.idle >= IDLE_ENOUGH &&
        !w.confirmed && now_monotonic() >= w.next_scan) {
        if (!scan(w)) return true;
        holder = lock_holder(dir, w.look, 0);
        if (holder == Holder::Writing) w.idle = 0;
        // One found only now is watched for its second, and looked for again after it.
        w.confirmed = holder != Holder::Writing && w.look.least_quiet >= IDLE_ENOUGH;
    }
    if (holder == Holder::Stopped ||
        (w.confirmed && w.idle >= IDLE_ENOUGH && w.look.least_quiet >= IDLE_ENOUGH))
        return false;
    w.last_look = look_start;
    w.next_look = now_monotonic() + LOOK_EVERY;
    return true;
}
