// Keys that wait in two programs at once, written when the wait ends. The benchmark process holds
// the flock on a fresh bus's directory (no keys file, or one of N other keys) while two programs
// (forked, each with a node of its own on the bus) hear the same 4,352 destinations never heard
// before (their announces made beforehand, outside the time); then it lets go.
// BM_KeysWaitingInTwoPrograms: the time from letting go until both programs have written what
// waited. Each polls its node (no timeout) until the keys file holds every destination, then ends
// the node, which writes what still waits, and answers. Counters, once both ended:
// records_in_file and destinations_in_file (4,352 and the N others; records beyond that are the
// same key twice);
// hearing_us_per_announce, a program's hearing of the announces while the lock was held, per
// announce (what waiting costs); node_end_ms, a program's end of its node, within the time.
#include "bench_bus.h"
#include "bench_files.h"
#include "bench_keys.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int DESTINATIONS = 4352;
constexpr std::size_t RECORD = 16 + 10 + 64, HEADER = 24;
constexpr int STAGE_MS = 120000; // the most any stage of an iteration may take

using Clock = std::chrono::steady_clock;
using Frames = std::vector<const std::vector<uint8_t>*>;

// What a program answers at the end of a stage: whether it went well, how long it took, and the
// bytes it had written by then (the keys file's appends and rewrites: its frames go out by sendto,
// which is not counted).
struct Answer {
    int32_t ok = 0;
    int64_t ns = 0;
    int64_t written = 0;
};

std::int64_t since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

std::set<std::string> sockets_on(const std::string& bus) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(bus, ec))
        if (e.path().string().ends_with(".sock")) out.insert(e.path().string());
    return out;
}

// The distinct destinations of the keys file's whole records, and how many records it holds.
struct Keys_Content {
    std::set<std::string> destinations;
    std::size_t records = 0;
};

Keys_Content keys_content(const std::string& path) {
    Keys_Content out;
    std::ifstream in(path, std::ios::binary);
    std::string record(RECORD, '\0');
    while (in.read(record.data(), RECORD)) {
        out.destinations.insert(record.substr(0, 16));
        out.records++;
    }
    return out;
}

// Polls the node until the keys file holds every wanted destination, looking at the file again
// only when it changed; whether it came to that before the deadline.
bool poll_until_written(Rns_Node* node, const std::string& path,
                        const std::set<std::string>& wanted, std::vector<uint8_t>& payload,
                        Clock::time_point deadline) {
    struct stat last {};
    while (Clock::now() < deadline) {
        Rns_Event event{};
        while (event_poll(node, 0, payload, event) == 0 &&
               event_kind(event) != Rns_Event_Kind::None) {}
        struct stat now {};
        if (stat(path.c_str(), &now) != 0 ||
            (now.st_ino == last.st_ino && now.st_size == last.st_size &&
             now.st_mtim.tv_sec == last.st_mtim.tv_sec &&
             now.st_mtim.tv_nsec == last.st_mtim.tv_nsec))
            continue;
        last = now;
        const Keys_Content content = keys_content(path);
        std::size_t held = 0;
        for (const std::string& d : wanted) held += content.destinations.count(d);
        if (held == wanted.size()) return true;
    }
    return false;
}

bool send_answer(int fd, Answer a) {
    a.written = bytes_written();
    return write(fd, &a, sizeof a) == sizeof a;
}

// One program: starts a node on the bus and answers; hears the frames when told and answers with
// the time it took; polls until the file holds the wanted ones (when any), ends its node and
// answers with the time the end took. Never returns.
[[noreturn]] void program(const Bench_Bus& where, const Frames& frames,
                          const std::set<std::string>& wanted, int go, int answer) {
    Rns_Node* node = nullptr;
    Rns_Identity* identity = nullptr;
    std::vector<uint8_t> payload(64 * 1024);
    const int tap = where.tap();
    const auto before = sockets_on(where.bus);
    bool ok = tap >= 0 && identity_load(where.root + "/identity", identity) == 0 &&
              node_create(where.config, node) == 0 && node_set_identity(node, identity) == 0 &&
              node_start(node) == 0;
    std::string own; // the node's socket: the one its start added (the programs start in turn)
    for (const std::string& s : sockets_on(where.bus))
        if (!before.contains(s)) own = s;
    ok = ok && !own.empty();
    char told = 0;
    if (send_answer(answer, {ok, 0}) && ok && read(go, &told, 1) == 1) {
        const Clock::time_point heard_from = Clock::now();
        ok = hear_all(node, tap, socket_address(own), payload, frames);
        if (send_answer(answer, {ok, since(heard_from)}) && ok) {
            ok = wanted.empty() ||
                 poll_until_written(node, where.bus + "/keys", wanted, payload,
                                    Clock::now() + std::chrono::milliseconds(STAGE_MS));
            const Clock::time_point end_from = Clock::now();
            node_destroy(node);
            node = nullptr;
            send_answer(answer, {ok, since(end_from)});
        }
    }
    node_destroy(node);
    identity_destroy(identity);
    _exit(0);
}

struct Program {
    pid_t pid = -1;
    int go = -1;     // written by the benchmark: hear now
    int answer = -1; // read by the benchmark
};

// Programs that answered all are left to end; the others are killed.
void end_programs(std::vector<Program>& programs, bool answered) {
    for (Program& p : programs) {
        close(p.go);
        close(p.answer);
        int status = 0;
        if (p.pid <= 0) continue;
        if (!answered) kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
    }
    programs.clear();
}

// Takes each program's next answer, bounded in time; false when one is missing or not ok.
bool answers(std::vector<Program>& programs, std::vector<Answer>& out) {
    out.assign(programs.size(), {});
    std::vector<bool> got(programs.size(), false);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(STAGE_MS);
    for (std::size_t left = programs.size(); left > 0;) {
        std::vector<pollfd> fds;
        for (const Program& p : programs) fds.push_back({p.answer, POLLIN, 0});
        const auto wait_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (wait_ms <= 0 || poll(fds.data(), fds.size(), static_cast<int>(wait_ms)) < 0)
            return false;
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (got[i] || fds[i].revents == 0) continue;
            if (read(programs[i].answer, &out[i], sizeof(Answer)) != sizeof(Answer) || !out[i].ok)
                return false;
            got[i] = true;
            left--;
        }
    }
    return true;
}

// Starts a program, the one before it having started: each finds its node's socket as the one
// its start added. The benchmark's lock descriptor and the pipes of programs before are closed in
// it: a copy of the lock's descriptor would hold the lock too.
bool start_program(std::vector<Program>& programs, const Bench_Bus& where, const Frames& frames,
                   const std::set<std::string>& wanted, int lock) {
    int go[2], answer[2];
    if (pipe(go) != 0) return false;
    if (pipe(answer) != 0) {
        close(go[0]);
        close(go[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(lock);
        close(go[1]);
        close(answer[0]);
        for (const Program& p : programs) {
            close(p.go);
            close(p.answer);
        }
        program(where, frames, wanted, go[0], answer[1]);
    }
    close(go[0]);
    close(answer[1]);
    programs.push_back({pid, go[1], answer[0]});
    std::vector<Answer> started;
    std::vector<Program> last{programs.back()};
    return pid > 0 && answers(last, started);
}

// The bus's keys file with `count` records of other keys; none at all for 0.
void write_keys_file(const std::string& bus, int count) {
    if (count == 0) return;
    const auto records = bench_key_records(count);
    std::ofstream(bus + "/keys", std::ios::binary)
        .write(reinterpret_cast<const char*>(records.data()),
               static_cast<std::streamsize>(records.size()));
    std::filesystem::permissions(bus + "/keys", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
}

void BM_KeysWaitingInTwoPrograms(benchmark::State& state) {
    const auto made = crowd_announces(DESTINATIONS);
    if (made.size() != DESTINATIONS) {
        state.SkipWithError("no crowd");
        return;
    }
    Frames frames;
    std::set<std::string> wanted;
    for (const auto& f : made) {
        frames.push_back(&f);
        if (f.size() >= HEADER + 16)
            wanted.insert(std::string(reinterpret_cast<const char*>(f.data()) + HEADER, 16));
    }
    double records = 0, destinations = 0, hearing_ns = 0, end_ns = 0;
    for (auto _ : state) {
        Bench_Bus where;
        write_keys_file(where.bus, static_cast<int>(state.range(0)));
        std::vector<Program> programs;
        std::vector<Answer> heard, ended;
        const int lock = open(where.bus.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = lock >= 0 && flock(lock, LOCK_EX) == 0;
        for (int i = 0; ok && i < 2; ++i) ok = start_program(programs, where, frames, wanted, lock);
        for (const Program& p : programs) ok = ok && write(p.go, "h", 1) == 1;
        ok = ok && answers(programs, heard);
        const Clock::time_point let_go = Clock::now();
        if (lock >= 0) close(lock);
        ok = ok && answers(programs, ended);
        state.SetIterationTime(static_cast<double>(since(let_go)) / 1e9);
        end_programs(programs, ok);
        if (!ok) {
            state.SkipWithError("a program failed or took too long");
            break;
        }
        const Keys_Content content = keys_content(where.bus + "/keys");
        records += static_cast<double>(content.records);
        destinations += static_cast<double>(content.destinations.size());
        for (const Answer& a : heard) hearing_ns += static_cast<double>(a.ns) / 2;
        for (const Answer& a : ended) end_ns += static_cast<double>(a.ns) / 2;
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["records_in_file"] = records / n;
    state.counters["destinations_in_file"] = destinations / n;
    state.counters["hearing_us_per_announce"] = hearing_ns / n / 1e3 / DESTINATIONS;
    state.counters["node_end_ms"] = end_ns / n / 1e6;
}
BENCHMARK(BM_KeysWaitingInTwoPrograms)
    ->Arg(0)
    ->Arg(512)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Rewrites of the keys file that the inotify descriptor saw: the temporary files made for them
// (their names differ, so that the kernel does not fold them into one); -1 when it cannot be read.
int rewrites_seen(int watch) {
    if (watch < 0) return -1;
    int count = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = e->len ? e->name : "";
            count += (e->mask & IN_CREATE) && name.starts_with("keys.") && name != "keys.wait";
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    return count;
}

// Three programs (forked, a node each) hear the same announces at once, as on a busy bus: 2,000
// destinations, 5,000 new ones with the 2,000 announced again after each 1,000, then 20,000 new
// (about 29,000 records added). The time until all three heard them all. Counters: rewrites of
// the keys file (the bound allows one per 2,048 records added, about 7 here as they come),
// bytes_written_mb by the three, and records_in_file at the end.
void BM_KeysAnnouncedAgainInThreePrograms(benchmark::State& state) {
    constexpr int KNOWN = 2000, NEW = 5000, ROUND = 1000, LATER = 20000, PROGRAMS = 3;
    const auto made = crowd_announces(KNOWN + NEW + LATER);
    if (made.size() != KNOWN + NEW + LATER) {
        state.SkipWithError("no crowd");
        return;
    }
    Frames order;
    for (int k = 0; k < KNOWN; ++k) order.push_back(&made[k]);
    for (int i = 0; i < NEW; ++i) {
        order.push_back(&made[KNOWN + i]);
        if ((i + 1) % ROUND == 0)
            for (int k = 0; k < KNOWN; ++k) order.push_back(&made[k]);
    }
    for (int i = 0; i < LATER; ++i) order.push_back(&made[KNOWN + NEW + i]);
    double rewrites = 0, bytes = 0, added = 0;
    for (auto _ : state) {
        Bench_Bus where;
        std::vector<Program> programs;
        std::vector<Answer> heard, ended;
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        bool ok = watch >= 0 && inotify_add_watch(watch, where.bus.c_str(), IN_CREATE) >= 0;
        for (int i = 0; ok && i < PROGRAMS; ++i) ok = start_program(programs, where, order, {}, -1);
        const Clock::time_point go = Clock::now();
        for (const Program& p : programs) ok = ok && write(p.go, "h", 1) == 1;
        ok = ok && answers(programs, heard);
        state.SetIterationTime(static_cast<double>(since(go)) / 1e9);
        ok = ok && answers(programs, ended);
        end_programs(programs, ok);
        const int renames = rewrites_seen(watch);
        if (watch >= 0) close(watch);
        if (!ok || renames < 0) {
            state.SkipWithError("a program failed or took too long");
            break;
        }
        rewrites += renames;
        for (std::size_t i = 0; i < ended.size(); ++i)
            bytes += static_cast<double>(ended[i].written);
        const Keys_Content content = keys_content(where.bus + "/keys");
        added += static_cast<double>(content.records);
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["rewrites"] = rewrites / n;
    state.counters["bytes_written_mb"] = bytes / n / 1e6;
    state.counters["records_in_file"] = added / n;
}
BENCHMARK(BM_KeysAnnouncedAgainInThreePrograms)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
