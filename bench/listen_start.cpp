// qel-listen started on a data directory of 200 conversations of 2,000
// messages: a client's (a configuration file beside them), where it saves what
// it receives, and one of its own. Each iteration runs `qel-listen -t 0`, which
// starts, reports and ends; the time is that run's, and peak_rss_mb is its
// peak resident memory (what /proc/<pid>/status shows as VmHWM).
// Goal: on the client's directory, memory within 4 MB and time within 30 ms
// of its own directory's: it reads no conversation until a message comes.
// BM_ListenerStartWithAKeysFile: the same run on a bus whose keys file holds
// no record, 8,192, or a full 10,240, each checked at start; its time is the
// run's CPU time. Goal: a full file costs at most 10 ms of CPU more than none.
// Rows /N/1 and /N/2: N records after 100 MB of junk, or after 10 GB of holes
// (a sparse file), the file made anew before each run, which may write it anew.
// Goal: each within 3 times a full file's time.
// The program is QEL_LISTEN_BIN when set, else the one built beside this
// benchmark; the files lie in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_conversations.h"
#include "bench_files.h"
#include "bench_keys.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int CONVERSATIONS = 200;
constexpr int MESSAGES = 2000;

std::string listener_program() {
    const char* given = std::getenv("QEL_LISTEN_BIN");
    return given && *given ? given : QEL_LISTEN_BUILT;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_rss_mb = 0;
};

// One `qel-listen -t 0` on the directory, its output thrown away.
Run run_listener(const std::string& data_dir, const std::string& rns_config) {
    const std::string program = listener_program();
    std::vector<std::string> args = {program,  "-t",           "0",       "--data-dir",
                                     data_dir, "--rns-config", rns_config};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    Run run;
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    for (const timeval& t : {usage.ru_utime, usage.ru_stime})
        run.cpu_seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    run.ok = true;
    return run;
}

// A configuration in the folder naming a bus there; its path.
std::string write_rns_config(const std::string& dir) {
    const std::string rns_config = dir + "/rns.conf";
    std::ofstream(rns_config) << "[interfaces]\n  [[Local Bus]]\n    type = UnixBus\n"
                                 "    enabled = yes\n    path = "
                              << dir << "/bus\n";
    return rns_config;
}

// Runs the listener once to make its identity and bring the files into the page cache, then once
// per iteration, timed by its run time or its CPU time; the mean peak memory as a counter.
// `prepare`, when given, runs untimed before each run.
void time_listener(benchmark::State& state, const std::string& data, const std::string& rns_config,
                   bool cpu_time, const std::function<void()>& prepare = {}) {
    if (prepare) prepare();
    run_listener(data, rns_config);
    double rss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (prepare) prepare();
        state.ResumeTiming();
        const Run run = run_listener(data, rns_config);
        if (!run.ok) {
            state.SkipWithError("qel-listen did not run");
            break;
        }
        state.SetIterationTime(cpu_time ? run.cpu_seconds : run.seconds);
        rss += run.peak_rss_mb;
    }
    state.counters["peak_rss_mb"] = benchmark::Counter(rss, benchmark::Counter::kAvgIterations);
}

void listener_start(benchmark::State& state, bool client_directory) {
    const std::string dir = bench_dir();
    const std::string data = dir + "/data";
    const std::string rns_config = write_rns_config(dir);
    Config config = config_default();
    config_apply_cli_overrides(config, data, "", rns_config);
    config_ensure_data_dir(config);
    if (!bench_write_conversations(config, CONVERSATIONS, MESSAGES))
        state.SkipWithError("conversations not written");
    if (client_directory) config_write_if_missing(config);
    config_destroy_strings(config);
    time_listener(state, data, rns_config, false);
    std::filesystem::remove_all(dir);
}

void BM_ListenerStartOnAClientsDirectory(benchmark::State& state) {
    listener_start(state, true);
}
BENCHMARK(BM_ListenerStartOnAClientsDirectory)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListenerStartOnItsOwnDirectory(benchmark::State& state) {
    listener_start(state, false);
}
BENCHMARK(BM_ListenerStartOnItsOwnDirectory)->UseManualTime()->Unit(benchmark::kMillisecond);

// What lies in a keys file before its records.
enum Before { NOTHING, JUNK_100_MB, HOLES_10_GB };

// The bus's keys file: `junk` `junk_times` over, or `holes` bytes of holes, then `records` (fresh
// keys, as announces of lxmf.delivery left them), written anew.
void write_keys_file(const std::string& bus, const std::vector<uint8_t>& records,
                     const std::vector<char>& junk, int junk_times, off_t holes) {
    std::filesystem::create_directories(bus);
    std::filesystem::permissions(bus, std::filesystem::perms::owner_all);
    const std::string keys = bus + "/keys";
    std::filesystem::remove(keys);
    std::ofstream out(keys, std::ios::binary);
    for (int i = 0; i < junk_times; i++)
        out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    out.close();
    std::filesystem::permissions(keys, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    if (holes > 0) std::filesystem::resize_file(keys, static_cast<std::uintmax_t>(holes));
    std::ofstream(keys, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(records.data()),
               static_cast<std::streamsize>(records.size()));
}

void BM_ListenerStartWithAKeysFile(benchmark::State& state) {
    constexpr off_t RECORD = 90;
    const std::string dir = bench_dir();
    const std::string rns_config = write_rns_config(dir);
    const auto records = bench_key_records(static_cast<int>(state.range(0)));
    std::vector<char> junk; // 1 MB of whole records' worth, written 100 times over
    const int junk_times = state.range(1) == JUNK_100_MB ? 100 : 0;
    if (junk_times > 0) {
        junk.resize((std::size_t{1} << 20) / RECORD * RECORD);
        std::mt19937_64 random(3);
        for (char& c : junk) c = static_cast<char>(random());
    }
    const off_t holes = state.range(1) == HOLES_10_GB ? (off_t{10} << 30) / RECORD * RECORD : 0;
    time_listener(state, dir + "/data", rns_config, true,
                  [&] { write_keys_file(dir + "/bus", records, junk, junk_times, holes); });
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ListenerStartWithAKeysFile)
    ->Args({0, NOTHING})
    ->Args({8192, NOTHING})
    ->Args({10240, NOTHING})
    ->Args({8192, JUNK_100_MB})
    ->Args({0, HOLES_10_GB})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
