// Frame output at 300 x 100: a full repaint of mixed colours and wide
// glyphs, one changed cell, and an unchanged frame. The bytes written per
// frame are reported as the "bytes" counter.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "ui/loop.h"
#include "ui/present.h"
#include "ui/term_output.h"

namespace {

constexpr int WIDTH = 300;
constexpr int HEIGHT = 100;

// A registered, not raw, terminal writing to a scratch file whose growth
// counts the bytes.
struct Bench_Terminal {
    Terminal term;
    int fd = -1;
    int saved_fd = 1;
    Bench_Terminal() {
        setenv("COLUMNS", std::to_string(WIDTH).c_str(), 1);
        setenv("LINES", std::to_string(HEIGHT).c_str(), 1);
        char path[] = "/tmp/qel-bench-present-XXXXXX";
        fd = mkstemp(path);
        unlink(path);
        saved_fd = output_fd.exchange(fd);
        term.theme = theme_by_name("field");
        term.caps = {Color_Level::Truecolor, false, true, true, true};
        term_register_current(term);
        term_update_size(term);
        term.back = buffer_create(term.width, term.height);
        fill(term.back);
        // The first frame is on screen; what follows is diffed against it.
        term_present(term, term.back);
        take_bytes();
    }
    ~Bench_Terminal() {
        term_shutdown(term);
        output_fd = saved_fd;
        close(fd);
    }
    // Writes the frame and returns the bytes it took, outside the timing.
    int64_t present_counted(benchmark::State& state) {
        term_present(term, term.back);
        state.PauseTiming();
        int64_t bytes = take_bytes();
        state.ResumeTiming();
        return bytes;
    }
    // Bytes written since the last call.
    int64_t take_bytes() {
        off_t n = lseek(fd, 0, SEEK_CUR);
        if (ftruncate(fd, 0) != 0) return -1;
        lseek(fd, 0, SEEK_SET);
        return n;
    }

    // Runs of letters in changing colours and attributes, with a wide
    // glyph pair every few cells.
    static void fill(Cell_Buffer& b) {
        const Theme& t = theme_current();
        const Rgb palette[] = {t.fg, t.muted, t.accent, t.title, t.ok, t.warn, t.error};
        for (int64_t y = 0; y < b.height; y++) {
            for (int64_t x = 0; x < b.width; x++) {
                Rgb fg = palette[(x / 3 + y) % 7];
                Rgb bg = (x / 20 + y) % 5 == 0 ? t.highlight_bg : t.bg;
                Cell_Attr attr = (x / 7) % 4 == 0 ? ATTR_BOLD : ATTR_NONE;
                if (x % 11 == 5 && x + 1 < b.width) {
                    buffer_set(b, x, y, 0x4E00 + static_cast<uint32_t>(x + y), fg, bg, attr);
                    buffer_set(b, ++x, y, WIDE_CONTINUATION, fg, bg, attr);
                } else {
                    buffer_set(b, x, y, static_cast<uint32_t>('a' + (x + y) % 26), fg, bg, attr);
                }
            }
        }
    }
};

void BM_PresentFullRepaint(benchmark::State& state) {
    Bench_Terminal bench;
    int64_t bytes = 0;
    for (auto _ : state) {
        term_drop_previous(bench.term);
        bytes = bench.present_counted(state);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PresentFullRepaint)->Unit(benchmark::kMillisecond);

void BM_PresentOneChangedCell(benchmark::State& state) {
    Bench_Terminal bench;
    int64_t most = 0;
    uint32_t n = 0;
    const Theme& t = theme_current();
    for (auto _ : state) {
        // Away from the home corner, so that the position takes its longest
        // form, and in colours unlike its neighbours'.
        buffer_set(bench.term.back, 297, 98, 'A' + n % 26, t.title, t.highlight_bg, ATTR_BOLD);
        n++;
        most = std::max(most, bench.present_counted(state));
    }
    state.counters["bytes"] = static_cast<double>(most);
    if (most > 60) state.SkipWithError("one changed cell took more than 60 bytes");
}
BENCHMARK(BM_PresentOneChangedCell)->Unit(benchmark::kMicrosecond);

void BM_PresentUnchanged(benchmark::State& state) {
    Bench_Terminal bench;
    int64_t bytes = 0;
    bool exact = true;
    for (auto _ : state) {
        bytes = bench.present_counted(state);
        exact = exact && bytes == 4;
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    if (!exact) state.SkipWithError("an unchanged frame wrote other than \\033[0m");
}
BENCHMARK(BM_PresentUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
