// Parsing and laying out a page at 120 columns, as the client does when a page
// arrives. Goals at 256 KiB: a realistic page at most 5 ms; the adversarial
// pages (all "<", backtick-bracket runs without "]", lines of formatting
// codes) at most 10 ms each; time at most doubles when the page doubles.
#include "micron/layout.h"
#include "micron/parse.h"
#include "micron_pages.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t COLUMNS = 120;

void parse_and_layout(benchmark::State& state, const std::string& page) {
    // The painter's Doc_Layout lives across pages; each page is a new Doc.
    Doc_Layout layout;
    for (auto _ : state) {
        Doc doc = parse_page(page);
        layout_doc_into(layout, doc, COLUMNS);
        benchmark::DoNotOptimize(layout.rows.data());
        benchmark::DoNotOptimize(doc.lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page.size()));
}

std::size_t kib(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0)) * 1024;
}

void BM_Realistic(benchmark::State& state) {
    parse_and_layout(state, realistic_page(kib(state)));
}

void BM_AllOpenAngles(benchmark::State& state) {
    parse_and_layout(state, std::string(kib(state), '<'));
}

void BM_AllCloseAngles(benchmark::State& state) {
    parse_and_layout(state, std::string(kib(state), '>'));
}

void BM_BacktickBracketRuns(benchmark::State& state) {
    parse_and_layout(state, repeated_page("`[", kib(state)));
}

void BM_FieldOpenerRuns(benchmark::State& state) {
    parse_and_layout(state, repeated_page("`<a", kib(state)));
}

void BM_FormattingCodeLines(benchmark::State& state) {
    parse_and_layout(state, codes_page(kib(state)));
}

} // namespace

#define PAGE_SIZES ->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Realistic) PAGE_SIZES;
BENCHMARK(BM_AllOpenAngles) PAGE_SIZES;
BENCHMARK(BM_AllCloseAngles) PAGE_SIZES;
BENCHMARK(BM_BacktickBracketRuns) PAGE_SIZES;
BENCHMARK(BM_FieldOpenerRuns) PAGE_SIZES;
BENCHMARK(BM_FormattingCodeLines) PAGE_SIZES;
