// Scrolling a 2,000-line page with links and fields at 200 x 60: the page is
// parsed once; every frame lays it out, paints the Page tab and presents the
// change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/page.h"
#include "ui/loop.h"
#include "ui/present.h"
#include "ui/term_output.h"

namespace {

constexpr int64_t WIDTH = 200;
constexpr int64_t HEIGHT = 60;

std::string big_page() {
    std::string text = "#!bg=111\n>Heading\n";
    for (int i = 0; text.size() < 200000 && i < 1998; ++i) {
        switch (i % 4) {
        case 0:
            text += "`Ff80Line " + std::to_string(i) +
                    "`f with `!bold`! text and `[a link`:/page/p" + std::to_string(i) +
                    ".mu`field|k=v] that wraps past the edge of a narrow screen perhaps\n";
            break;
        case 1: text += "`cName `<name" + std::to_string(i) + "`value> `<?|c|x`check>\n"; break;
        case 2: text += "`aPlain text of some length, enough to fill most of a row on the screen.\n"; break;
        default: text += "-\n"; break;
        }
    }
    return text;
}

void BM_ScrollPage(benchmark::State& state) {
    setenv("COLUMNS", "200", 1);
    setenv("LINES", "60", 1);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    output_fd = null_fd;
    auto app = std::make_unique<App>();
    app->config = config_default();
    directory_init(app->directory);
    conversations_init(app->conversations);
    app_init_widgets(*app);
    app->tab = Tab::Page;
    Terminal& t = app->terminal;
    t.theme = theme_by_name("field");
    t.caps.level = Color_Level::Truecolor;
    term_register_current(t);
    t.back = buffer_create(WIDTH, HEIGHT);
    const std::string text = big_page();
    Hash node{};
    page_apply_content(*app, node, "/page/big.mu",
                       std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    update_title_and_status(*app);
    int64_t scroll = 0;
    for (auto _ : state) {
        app->page.scroll = scroll;
        scroll = (scroll + 3) % 2000;
        const Theme& theme = theme_current();
        buffer_clear(t.back, theme.bg, theme.fg);
        app_draw(t.back, *app);
        term_present(t, t.back);
    }
    state.counters["lines"] = static_cast<double>(app->page.doc.lines.size());
    state.SetLabel("200x60");
    buffer_destroy(t.back);
    term_close(t);
    term_unregister_current(t);
    page_clear(*app);
    app_release_widgets(*app);
    conversations_destroy(app->conversations);
    directory_destroy(app->directory);
    config_destroy_strings(app->config);
    output_fd = 1;
    close(null_fd);
}

} // namespace

BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);
