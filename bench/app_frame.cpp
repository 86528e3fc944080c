// A full client redraw at 200 x 60: the frame drawn into the back buffer and
// presented as one write, in full (a tab switch) and as a diff against an
// unchanged screen; and the tick every key and idle pass pays before a frame.
#include <benchmark/benchmark.h>

#include "offline_app.h"

namespace {

struct Bench_App {
    Offline_App offline;
    App* app = offline.app.get();
    Null_Screen screen{*app, 200, 60};

    explicit Bench_App(Tab tab) {
        for (int i = 0; i < 200; ++i) {
            list_push(app->net_list, "node " + std::to_string(i) +
                                         "  0123456789abcdef0123456789abcdef  hops=2  3m ago");
            list_push(app->server_list, "/page/index" + std::to_string(i) + ".mu");
        }
        app->tab = tab;
        set_status(*app, "online announced", STATUS_MESSAGE_NS);
        update_title_and_status(*app);
    }
    void frame(bool full) { screen.frame(*app, full); }
};

void run(benchmark::State& state, Tab tab, bool full) {
    Bench_App b(tab);
    b.frame(true);
    for (auto _ : state) b.frame(full);
    state.SetLabel("200x60");
}

void BM_FullRepaintGuide(benchmark::State& s) {
    run(s, Tab::Guide, true);
}
void BM_FullRepaintNetwork(benchmark::State& s) {
    run(s, Tab::Network, true);
}
void BM_DiffedRedrawGuide(benchmark::State& s) {
    run(s, Tab::Guide, false);
}

// A key on the Guide through the tick (the session polled and its events
// taken, the title and status chosen) and its dispatch, with no frame drawn.
void BM_KeyTickGuide(benchmark::State& s) {
    Bench_App b(Tab::Guide);
    Input_Event key;
    key.kind = Event_Kind::Down;
    for (auto _ : s) {
        app_on_event(*b.app, key);
        benchmark::DoNotOptimize(b.app->status_text.data());
    }
}

} // namespace

BENCHMARK(BM_FullRepaintGuide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintNetwork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffedRedrawGuide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyTickGuide);
