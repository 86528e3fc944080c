// Scrolling a 2,000-line page with links and fields at 200 x 60: the page is
// parsed once; every frame lays it out, paints the Page tab and presents the
// change.
#include <benchmark/benchmark.h>

#include "app/page.h"
#include "offline_app.h"

namespace {

std::string big_page() {
    std::string text = "#!bg=111\n>Heading\n";
    // The loop stops at 200,000 bytes or after 1,998 lines, so with the two opening lines the page
    // holds at most 2,000 lines, the span the scroll below wraps over.
    for (int i = 0; text.size() < 200000 && i < 1998; ++i) {
        // Every four lines repeat: a styled line with a link, a line with two fields, a plain
        // line, and a line of "-".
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
    Offline_App offline;
    App& app = *offline.app;
    Null_Screen screen(app, 200, 60);
    app.tab = Tab::Page;
    const std::string text = big_page();
    Hash node{};
    page_apply_content(app, node, "/page/big.mu",
                       std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    update_title_and_status(app);
    int64_t scroll = 0;
    // Each frame moves the scroll three lines on, wrapping at 2,000, and draws a diffed frame, so
    // only the change is presented.
    for (auto _ : state) {
        app.page.scroll = scroll;
        scroll = (scroll + 3) % 2000;
        screen.frame(app, false);
    }
    state.counters["lines"] = static_cast<double>(app.page.doc.lines.size());
    state.SetLabel("200x60");
    page_clear(app);
}

} // namespace

BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);
