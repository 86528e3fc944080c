// A paste into Compose's message field, through the real loop: read from a
// pipe standing in for the terminal, handed to the client, drawn at 200 x 60
// and presented, then Ctrl+Q twice (the first may only be held while the
// draft is unsent). Marked as a terminal with bracketed paste sends it, and
// unmarked as one without sends it (typed-out text). The argument is the
// paste's size in bytes. Goal: unmarked, 4 MiB takes at most 5 times 1 MiB.
#include <benchmark/benchmark.h>

#include <thread>
#include <unistd.h>

#include "offline_app.h"

namespace {

void draw_cb(Cell_Buffer& back, void* user) {
    app_draw(back, *static_cast<App*>(user));
}

bool event_cb(Input_Event& event, void* user) {
    return app_on_event(*static_cast<App*>(user), event);
}

bool redraw_cb(void* user) {
    return app_take_dirty(*static_cast<App*>(user));
}

std::string paste_text(std::size_t size, bool lines) {
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) text += lines ? "the quick brown fox jumps over the lazy dog\r"
                                             : "the quick brown fox jumps over the lazy dog ";
    text.resize(size);
    return text;
}

// Runs the loop once over `input` written into a pipe on descriptor 0.
void run_loop(App& app, const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    input_reset();
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size();) {
            const ssize_t n = write(fds[1], input.data() + at, input.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    });
    app.terminal.quit = false;
    loop_run(app.terminal, draw_cb, event_cb, &app, redraw_cb);
    writer.join();
    close(fds[1]);
    dup2(saved, STDIN_FILENO);
    close(saved);
    input_reset();
}

void paste_into_message(benchmark::State& state, bool marked) {
    Offline_App offline;
    App& app = *offline.app;
    Null_Screen screen(app, 200, 60);
    app.tab = Tab::Compose;
    app.compose_focus = 2;
    const std::string text = paste_text(static_cast<std::size_t>(state.range(0)), marked);
    const std::string input =
        marked ? "\x1b[200~" + text + "\x1b[201~\x11\x11" : text + "\x11\x11";
    for (auto _ : state) {
        input_clear(app.compose_message);
        run_loop(app, input);
        if (input_text(app.compose_message).size() != text.size())
            state.SkipWithError("the paste was not taken whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_PasteMarked(benchmark::State& state) {
    paste_into_message(state, true);
}
void BM_PasteUnmarked(benchmark::State& state) {
    paste_into_message(state, false);
}

void paste_sizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);
    bench->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_PasteMarked)->Apply(paste_sizes);
BENCHMARK(BM_PasteUnmarked)->Apply(paste_sizes);
