// A full client redraw at 200 x 60: the frame drawn into the back buffer and
// presented as one write, in full (a tab switch) and as a diff against an
// unchanged screen.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "app/app.h"
#include "app/frame.h"
#include "ui/loop.h"
#include "ui/present.h"
#include "ui/term_output.h"

namespace {

constexpr int64_t WIDTH = 200;
constexpr int64_t HEIGHT = 60;

struct Bench_App {
    std::unique_ptr<App> app = std::make_unique<App>();
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

    explicit Bench_App(Tab tab) {
        // The size comes from the environment once the output is no terminal.
        setenv("COLUMNS", "200", 1);
        setenv("LINES", "60", 1);
        output_fd = null_fd;
        app->config = config_default();
        directory_init(app->directory);
        conversations_init(app->conversations);
        app_init_widgets(*app);
        for (int i = 0; i < 200; ++i) {
            list_push(app->net_list, "node " + std::to_string(i) +
                                         "  0123456789abcdef0123456789abcdef  hops=2  3m ago");
            list_push(app->server_list, "/page/index" + std::to_string(i) + ".mu");
        }
        app->tab = tab;
        Terminal& t = app->terminal;
        t.theme = theme_by_name("field");
        t.caps.level = Color_Level::Truecolor;
        term_register_current(t);
        t.back = buffer_create(WIDTH, HEIGHT);
        set_status(*app, "online announced", STATUS_MESSAGE_NS);
        update_title_and_status(*app);
    }
    ~Bench_App() {
        buffer_destroy(app->terminal.back);
        term_close(app->terminal);
        term_unregister_current(app->terminal);
        app_release_widgets(*app);
        conversations_destroy(app->conversations);
        directory_destroy(app->directory);
        config_destroy_strings(app->config);
        output_fd = 1;
        close(null_fd);
    }

    void frame(bool full) {
        Terminal& t = app->terminal;
        if (full) term_drop_previous(t);
        const Theme& theme = theme_current();
        buffer_clear(t.back, theme.bg, theme.fg);
        app_draw(t.back, *app);
        term_present(t, t.back);
    }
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

} // namespace

BENCHMARK(BM_FullRepaintGuide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintNetwork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffedRedrawGuide)->Unit(benchmark::kMicrosecond);
