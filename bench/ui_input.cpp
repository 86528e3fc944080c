// Decoding 1 MiB of mixed keyboard and mouse input held in memory.
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

#include "ui/input.h"

namespace {

// The stride of 7 over 18 pieces shares no factor with 18, so every 18 appends use each piece
// once, in a shuffled order.
std::string mixed_input(std::size_t size) {
    const char* const pieces[] = {
        "hello world ", "\r",         "\x1b[A",        "\x1b[B",          "\x1b[<0;120;45M",
        "\x1b[<0;120;45m", "\x1b[<65;3;3M", "\x1b[<32;200;99M", "\x7f",    "\x1bOQ",
        "\x1b[3~",      "\x1b[15~",   "\x11",          "\x1bx",           "\x1b[M !!",
        "\t",           "\x1b[1;5C",  "\xc3\xa9",
    };
    std::string out;
    // The last append overshoots size by at most the longest piece, well under 64 bytes. The
    // resize then cuts there, even mid-sequence.
    out.reserve(size + 64);
    for (std::size_t i = 0; out.size() < size; i++) out += pieces[(i * 7) % std::size(pieces)];
    out.resize(size);
    return out;
}

struct Memory_Source {
    const std::string* bytes;
    std::size_t at = 0;
};

// Hands out up to capacity bytes and advances the cursor. Returns -1 once every byte has been
// given out.
std::ptrdiff_t memory_fill(void* user, uint8_t* buf, std::size_t capacity) {
    auto& src = *static_cast<Memory_Source*>(user);
    std::size_t left = src.bytes->size() - src.at;
    if (left == 0) return -1;
    std::size_t n = std::min(left, capacity);
    std::memcpy(buf, src.bytes->data() + src.at, n);
    src.at += n;
    return static_cast<std::ptrdiff_t>(n);
}

void BM_DecodeMixedInput(benchmark::State& state) {
    const std::string input = mixed_input(1 << 20);
    int64_t events = 0;
    for (auto _ : state) {
        Memory_Source src{&input};
        Input_Reader reader;
        reader.fill = memory_fill;
        reader.fill_user = &src;
        Input_Event ev;
        // Keeps reading until the source is closed and the buffered bytes are used up. A call that
        // yields no event does not end the loop.
        while (!reader.closed || reader.pos != reader.len) {
            if (input_read_event(reader, ev)) events++;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
    // Events add up across all passes, so dividing gives the count per pass. The max guards
    // against zero iterations.
    state.counters["events"] = static_cast<double>(events / std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_DecodeMixedInput)->Unit(benchmark::kMillisecond);

} // namespace
