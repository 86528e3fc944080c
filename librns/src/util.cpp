// Clocks, diagnostics, and frame field writing and reading.
#include "internal.h"
#include "librns_testing.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Moved only by the library's own tests, so that time-outs pass without waiting them out.
static double clock_offset = 0;

// Adds to the offset that now_monotonic includes, so repeated calls add up, and a negative value
// moves the clock back.
extern "C" void rns_testing_clock_advance(double seconds) {
    clock_offset += seconds;
}

// Seconds from the monotonic clock plus the test offset. Deadlines such as those of requests are
// measured on this clock, so changes to the wall clock do not move them.
double now_monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9 + clock_offset;
}

// Wall-clock seconds since the epoch; the test offset does not apply here.
double now_realtime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static void log_line(const char* fmt, va_list ap) {
    std::fputs("librns: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

// The environment is read on every call. The call prints only when LIBRNS_DEBUG is exactly "1", so
// any other value, such as "true", stays silent.
void debug_log(const char* fmt, ...) {
    const char* env = std::getenv("LIBRNS_DEBUG");
    if (!env || std::strcmp(env, "1") != 0) return;
    va_list ap;
    va_start(ap, fmt);
    log_line(fmt, ap);
    va_end(ap);
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_line(fmt, ap);
    va_end(ap);
}

// Keeps at most max bytes and shows each byte outside printable ASCII 0x20..0x7e as '?'. For
// example, "a\nb" gives "a?b".
std::string printable(std::span<const uint8_t> text, std::size_t max) {
    std::string out;
    for (uint8_t c : text.first(std::min(text.size(), max)))
        out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
    return out;
}

// Text views are cut to 255 bytes.
std::string printable(std::string_view text) {
    return printable({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 255);
}

// Writes little-endian, so 0x1234 becomes the byte 0x34 followed by 0x12.
void put_u16(Bytes& b, uint16_t v) {
    for (int i = 0; i < 2; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_bytes(Bytes& b, std::span<const uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
}
void put_text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

// Once a take fails, ok stays false and every later take returns an empty span. A caller can
// therefore read all its fields and check ok once at the end.
std::span<const uint8_t> Reader::take(std::size_t n) {
    if (!ok || rest.size() < n) {
        ok = false;
        return {};
    }
    auto out = rest.first(n);
    rest = rest.subspan(n);
    return out;
}

bool Reader::id(Id16& out) {
    auto s = take(16);
    if (ok) std::memcpy(out.data(), s.data(), 16);
    return ok;
}

static uint64_t little_endian(std::span<const uint8_t> s) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < s.size(); i++) v |= static_cast<uint64_t>(s[i]) << (8 * i);
    return v;
}

// On a short read the empty span decodes as 0, so callers must check ok rather than the value.
uint8_t Reader::u8() {
    return static_cast<uint8_t>(little_endian(take(1)));
}
uint16_t Reader::u16() {
    return static_cast<uint16_t>(little_endian(take(2)));
}
uint32_t Reader::u32() {
    return static_cast<uint32_t>(little_endian(take(4)));
}
uint64_t Reader::u64() {
    return little_endian(take(8));
}
