// Announce handling for a peer already known: one announce, taken off the bus once, reaches a
// node again and again; each time the node checks it, refreshes the peer's path and key and
// hands out its event. Hearing a known key again must stay as cheap as it was.
// BM_AnnounceOfAKnownPeer: a listener on a bus whose keys file it made hears a known peer again;
// keys_opens_per_announce should be 0 (one look at the file, no read).
// BM_AnnounceOfAKnownPeerBesideAFullKeysFile: the same, the bus's keys file holding 8,191 records
// when the node starts, the peer's record at the given place: first, or with fewer than 2,048
// records after it. keys_bytes_written is what the file grew by: once the peer's record anew when
// 2,048 or more follow it, else nothing.
// BM_KnownKeysAnnouncingAmongNewOnes: the bus's keys file holds 2,000 keys when the node starts;
// 5,000 destinations never heard before announce, and after every 1,000 of them the 2,000 known
// ones announce again. Counted in a run of its own, outside the time: most_records_of_one_key, the
// most records one key got in the file between two rewrites; known_records_per_key, the records
// the known keys got in all, per key; rewrites_per_2048_added, the rewrites per 2,048 records the
// file took in (at most 1).
// BM_NodeHearingNewDestinations: a node on a fresh bus hears N destinations never heard before
// (their announces made beforehand, outside the time), keeping each key in memory and in the
// bus's keys file. Goal: linear in N, past the file's bound of 10,240 records too.
#include "bench_bus.h"
#include "bench_keys.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lxmf/hex.h"
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/identity.h"
#include "rns/node.h"

namespace {

struct Bench_Announce {
    Bench_Bus bench_bus;
    std::string root, bus;
    Rns_Node* listener = nullptr;
    Rns_Identity* identity = nullptr;
    int tap = -1; // a socket on the bus that sends the announce to the listener
    sockaddr_un listener_address{};
    std::vector<uint8_t> frame, payload = std::vector<uint8_t>(64 * 1024);
    std::int64_t keys_size = 0; // as written before the listener started
    bool ok = false;
    static constexpr std::size_t HEADER = 24, RECORD = 16 + 10 + 64;

    // With keys_before set, the bus's keys file holds that many records of other keys, the
    // announcing peer's, then keys_after more, when the listener starts.
    explicit Bench_Announce(int keys_before = -1, int keys_after = 0,
                            const std::vector<uint8_t>& keys_file = {}) {
        root = bench_bus.root;
        bus = bench_bus.bus;
        const std::string& config = bench_bus.config;
        if (identity_load(root + "/identity", identity) != 0) return;
        frame = announce_frame(config);
        if (keys_before >= 0 && !frame.empty()) write_keys(keys_before, keys_after);
        if (!keys_file.empty()) write_file(keys_file);
        if (node_create(config, listener) != 0 || node_set_identity(listener, identity) != 0 ||
            node_start(listener) != 0)
            return;
        listener_address = other_socket();
        ok = !frame.empty() && listener_address.sun_path[0] != 0 && hear_once();
    }
    ~Bench_Announce() {
        if (tap >= 0) close(tap);
        node_destroy(listener);
        identity_destroy(identity);
    }

    // The frame of one announce by another node, read off the bus by the tap.
    std::vector<uint8_t> announce_frame(const std::string& config) {
        tap = bench_bus.tap();
        if (tap < 0) return {};
        Rns_Node* peer = nullptr;
        Rns_Destination* destination = nullptr;
        const std::string_view aspects[] = {"delivery"};
        std::vector<uint8_t> out(64 * 1024);
        ssize_t n = -1;
        if (node_create(config, peer) == 0 && node_set_identity(peer, identity) == 0 &&
            destination_create(peer, identity, "lxmf", aspects, true, destination) == 0 &&
            node_start(peer) == 0 && destination_announce(destination, {}) == 0) {
            for (pollfd p{tap, POLLIN, 0}; n < 0 && poll(&p, 1, 5000) == 1;) {
                n = recv(tap, out.data(), out.size(), 0);
                if (n > 4 && out[4] != 1) n = -1; // not an announce (a HELLO)
            }
        }
        destination_destroy(destination);
        node_destroy(peer);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    void write_keys(int before, int after) {
        const auto others = bench_key_records(before + after);
        std::vector<uint8_t> records(others.begin(), others.begin() + before * RECORD);
        const auto own = key_record(frame);
        records.insert(records.end(), own.begin(), own.end());
        records.insert(records.end(), others.begin() + before * RECORD, others.end());
        write_file(records);
    }

    void write_file(const std::vector<uint8_t>& records) {
        std::ofstream(bus + "/keys", std::ios::binary)
            .write(reinterpret_cast<const char*>(records.data()),
                   static_cast<std::streamsize>(records.size()));
        keys_size = static_cast<std::int64_t>(records.size());
    }

    // The keys file's record of the destination an announce frame names.
    static std::vector<uint8_t> key_record(const std::vector<uint8_t>& announce) {
        const auto at = [&](std::size_t offset) { return announce.begin() + HEADER + offset; };
        std::vector<uint8_t> record(at(0), at(16));  // destination
        record.insert(record.end(), at(80), at(90)); // name hash
        record.insert(record.end(), at(16), at(80)); // public key
        return record;
    }

    // The destination an announce frame names.
    static std::string destination(const std::vector<uint8_t>& announce) {
        return announce.size() < HEADER + 16
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(announce.data()) + HEADER, 16);
    }

    // The listener's socket: the one left on the bus besides the tap's.
    sockaddr_un other_socket() const {
        sockaddr_un own{};
        socklen_t len = sizeof own;
        getsockname(tap, reinterpret_cast<sockaddr*>(&own), &len);
        for (const auto& e : std::filesystem::directory_iterator(bus)) {
            const std::string path = e.path().string();
            if (path.ends_with(".sock") && path != own.sun_path) return socket_address(path);
        }
        return {};
    }

    bool hear_once() {
        if (sendto(tap, frame.data(), frame.size(), 0,
                   reinterpret_cast<const sockaddr*>(&listener_address),
                   sizeof listener_address) < 0)
            return false;
        for (int polls = 0; polls < 100; ++polls) {
            Rns_Event event{};
            if (event_poll(listener, 50, payload, event) != 0) return false;
            if (event_kind(event) == Rns_Event_Kind::Announce) return true;
        }
        return false;
    }
};

// Opens of the bus's keys file since `watch` began, read off an inotify descriptor.
std::size_t keys_opens(int watch) {
    std::size_t opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    return opens;
}

// The timed loop: the listener hears the peer's announce once per iteration. Counted beside the
// time: keys_opens_per_announce, how often the keys file was opened per announce.
void hear_again_and_again(benchmark::State& state, Bench_Announce& bench) {
    if (!bench.ok) {
        state.SkipWithError("no announce heard");
        return;
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, (bench.bus + "/keys").c_str(), IN_OPEN);
    std::size_t opens = 0;
    for (auto _ : state) {
        if (!bench.hear_once()) {
            state.SkipWithError("announce lost");
            break;
        }
        if (watch >= 0 && state.iterations() % 256 == 0) opens += keys_opens(watch);
    }
    if (watch < 0) return;
    opens += keys_opens(watch);
    close(watch);
    state.counters["keys_opens_per_announce"] =
        benchmark::Counter(static_cast<double>(opens) / static_cast<double>(state.iterations()));
}

void BM_AnnounceOfAKnownPeer(benchmark::State& state) {
    Bench_Announce bench;
    hear_again_and_again(state, bench);
}
BENCHMARK(BM_AnnounceOfAKnownPeer);

void BM_AnnounceOfAKnownPeerBesideAFullKeysFile(benchmark::State& state) {
    constexpr int OTHERS = 8190, WRITTEN_AGAIN_AFTER = 8192 / 4;
    const int place = static_cast<int>(state.range(0));
    Bench_Announce bench(place, OTHERS - place);
    hear_again_and_again(state, bench);
    if (!bench.ok) return;
    std::error_code error;
    const auto size = std::filesystem::file_size(bench.bus + "/keys", error);
    const double written = static_cast<double>(size) - static_cast<double>(bench.keys_size);
    state.counters["keys_bytes_written"] = written;
    if (OTHERS - place < WRITTEN_AGAIN_AFTER && written != 0)
        state.SkipWithError("a known key written again");
}
BENCHMARK(BM_AnnounceOfAKnownPeerBesideAFullKeysFile)->Arg(0)->Arg(6200);

void BM_NodeHearingNewDestinations(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const auto frames = crowd_announces(count);
        std::vector<const std::vector<uint8_t>*> order;
        for (const auto& f : frames) order.push_back(&f);
        Bench_Announce bench; // a listener on a fresh bus, and a tap beside it
        state.ResumeTiming();
        if (static_cast<int>(frames.size()) != count || !bench.ok) {
            state.SkipWithError("no crowd or no listener");
            break;
        }
        const bool all =
            hear_all(bench.listener, bench.tap, bench.listener_address, bench.payload, order);
        state.PauseTiming();
        if (!all) state.SkipWithError("announces lost");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NodeHearingNewDestinations)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What the bus's keys file took in while the listener heard the frames one by one.
struct Keys_Writes {
    int most = 0;      // the most records one key got between two rewrites
    int rewrites = 0;
    int added = 0;     // records the file took in: appended, or the one a rewrite came for
    std::map<std::string, int> all; // destination -> records it got in all
    bool heard = true;
};

Keys_Writes keys_writes(Bench_Announce& bench, const std::vector<const std::vector<uint8_t>*>& frames) {
    Keys_Writes out;
    const std::string path = bench.bus + "/keys";
    std::map<std::string, int> written; // destination -> records since the last rewrite
    struct stat last {};
    stat(path.c_str(), &last);
    off_t taken = last.st_size;
    for (const auto* f : frames) {
        if (!hear_all(bench.listener, bench.tap, bench.listener_address, bench.payload, {f})) {
            out.heard = false;
            return out;
        }
        struct stat now {};
        stat(path.c_str(), &now);
        if (now.st_ino != last.st_ino || now.st_size < taken) { // written anew
            written.clear();
            taken = now.st_size;
            out.rewrites++;
            out.added++;
            out.all[Bench_Announce::destination(*f)]++;
        }
        last = now;
        std::ifstream in(path, std::ios::binary);
        in.seekg(taken);
        std::string record(Bench_Announce::RECORD, '\0');
        while (in.read(record.data(), Bench_Announce::RECORD)) {
            const std::string dest = record.substr(0, 16);
            out.most = std::max(out.most, ++written[dest]);
            out.all[dest]++;
            out.added++;
            taken += Bench_Announce::RECORD;
        }
    }
    return out;
}

void BM_KnownKeysAnnouncingAmongNewOnes(benchmark::State& state) {
    constexpr int KNOWN = 2000, NEW = 5000, ROUND = 1000;
    const auto frames = crowd_announces(KNOWN + NEW);
    if (frames.size() != KNOWN + NEW) {
        state.SkipWithError("no crowd");
        return;
    }
    std::vector<uint8_t> known_records;
    for (int i = 0; i < KNOWN; ++i) {
        const auto record = Bench_Announce::key_record(frames[i]);
        known_records.insert(known_records.end(), record.begin(), record.end());
    }
    std::vector<const std::vector<uint8_t>*> order;
    for (int i = 0; i < NEW; ++i) {
        order.push_back(&frames[KNOWN + i]);
        if ((i + 1) % ROUND == 0)
            for (int k = 0; k < KNOWN; ++k) order.push_back(&frames[k]);
    }
    {
        Bench_Announce counted(-1, 0, known_records);
        const Keys_Writes w = counted.ok ? keys_writes(counted, order) : Keys_Writes{};
        if (!counted.ok || !w.heard) {
            state.SkipWithError("announces lost");
            return;
        }
        int known = 0;
        for (int i = 0; i < KNOWN; ++i) {
            const auto it = w.all.find(Bench_Announce::destination(frames[i]));
            known += it == w.all.end() ? 0 : it->second;
        }
        state.counters["most_records_of_one_key"] = w.most;
        state.counters["known_records_per_key"] = static_cast<double>(known) / KNOWN;
        state.counters["rewrites"] = w.rewrites;
        state.counters["records_added"] = w.added;
        state.counters["rewrites_per_2048_added"] = w.rewrites * 2048.0 / std::max(w.added, 1);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Bench_Announce bench(-1, 0, known_records);
        state.ResumeTiming();
        const bool all = bench.ok && hear_all(bench.listener, bench.tap, bench.listener_address,
                                              bench.payload, order);
        state.PauseTiming();
        if (!all) state.SkipWithError("announces lost");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KnownKeysAnnouncingAmongNewOnes)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
