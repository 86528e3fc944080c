// A burst of 10,000 messages from one peer into one conversation, taken in as
// the session's poll takes them: unpacked, added, and saved at the end of each
// pass. The argument is the number of messages a pass takes in: the whole
// burst at once (all queued), or a pass's share when they trickle in.
// Goal: all 10,000 stored in at most 10 s. Reported: bytes written per message.
// The files lie in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_files.h"
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/message.h"
#include "lxmf/router.h"
#include "net/conversation_saves.h"
#include "net/inbound.h"
#include "net/session.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

constexpr int BURST = 10000;

// The burst as the peer packed it (the sender's work, not measured).
std::vector<std::vector<uint8_t>> pack_burst(const Lxmf_Identity& from, const Hash& to) {
    std::vector<std::vector<uint8_t>> out;
    out.reserve(BURST);
    for (int i = 0; i < BURST; ++i) {
        Lxmf_Message m;
        message_init(m);
        m.destination_hash = to;
        m.content = "A message of an ordinary length, one of a burst: number " + std::to_string(i);
        message_pack(m, &from, 0, {});
        out.push_back(m.packed);
        message_destroy(m);
    }
    return out;
}

void BM_StoreBurstOf10000(benchmark::State& state) {
    const int per_pass = static_cast<int>(state.range(0));
    Lxmf_Identity own{}, peer{};
    identity_generate(own);
    identity_generate(peer);
    const std::vector<std::vector<uint8_t>> burst =
        pack_burst(peer, delivery_destination_hash(own.hash));
    int64_t written = 0;

    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = bench_dir();
        Config config = config_default();
        config_apply_cli_overrides(config, dir, "", "");
        Session session;
        session.identity = own;
        router_init(session.router, own, "Me");
        Directory directory;
        directory_init(directory);
        Conversations conversations;
        conversations_init(conversations);
        const int64_t before = bytes_written();
        state.ResumeTiming();

        for (int start = 0; start < BURST; start += per_pass) {
            for (int i = start; i < start + per_pass && i < BURST; ++i) {
                Rns_Event event{};
                event.kind = 4;
                event.payload = const_cast<uint8_t*>(burst[static_cast<std::size_t>(i)].data());
                event.payload_len = burst[static_cast<std::size_t>(i)].size();
                event.payload_cap = event.payload_len;
                session_handle_event(session, event, &directory, &conversations, &config);
            }
            session_save_conversations(session, &directory, &conversations, &config);
        }

        state.PauseTiming();
        written += bytes_written() - before;
        Conversations stored;
        conversations_load(stored, config);
        if (stored.items.size() != 1 || stored.items[0].messages.size() != BURST)
            state.SkipWithError("messages not stored");
        router_destroy(session.router);
        session_event_ring_clear(session);
        directory_destroy(directory);
        config_destroy_strings(config);
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.counters["bytes_per_message"] = benchmark::Counter(
        static_cast<double>(written) / (BURST * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_StoreBurstOf10000)
    ->Arg(BURST)
    ->Arg(100)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
