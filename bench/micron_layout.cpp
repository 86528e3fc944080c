// Doc_Layout alone, as the painter runs it on every frame. Goal: the largest page
// the parser keeps (2000 lines) at 120 columns in at most 1 ms.
#include "micron/layout.h"
#include "micron/parse.h"
#include "micron_pages.h"

#include <benchmark/benchmark.h>

namespace {

void layout_only(benchmark::State& state, const std::string& page) {
    Doc doc = parse_page(page);
    state.counters["lines"] = static_cast<double>(doc.lines.size());
    // The painter keeps one Doc_Layout and lays the page out into it every frame.
    Doc_Layout layout;
    layout_doc_into(layout, doc, state.range(0));
    for (auto _ : state) {
        layout_doc_into(layout, doc, state.range(0));
        benchmark::DoNotOptimize(layout.rows.data());
    }
    state.counters["rows"] = static_cast<double>(layout.rows.size());
    state.counters["segments"] = static_cast<double>(layout.segment_store.size());
}

// 256 KiB of realistic markup, cut by the parser at 2000 lines.
void BM_LayoutRealistic2000(benchmark::State& state) {
    layout_only(state, realistic_page(256 * 1024));
}

// 2000 lines of 512 bytes of prose: the most text the parser keeps.
void BM_LayoutFullLines2000(benchmark::State& state) {
    std::string line;
    while (line.size() < 512) line += "words of plain prose ";
    line.resize(512);
    std::string page;
    for (int i = 0; i < 2000; i++) page += line + "\n";
    layout_only(state, page);
}

// 2000 lines of Chinese prose with bold spans, which break between characters.
void BM_LayoutChineseLines2000(benchmark::State& state) {
    std::string line;
    while (line.size() < 480) line += "为了正常使用，你的终端`!必须`!支持全角字符显示。";
    std::string page;
    for (int i = 0; i < 2000; i++) page += line + "\n";
    layout_only(state, page);
}

} // namespace

BENCHMARK(BM_LayoutRealistic2000)->Arg(120)->Arg(80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutFullLines2000)->Arg(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutChineseLines2000)->Arg(120)->Unit(benchmark::kMicrosecond);
