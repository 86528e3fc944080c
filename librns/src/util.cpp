// Clocks, diagnostics, frame field writing and reading, and the process-wide key store.
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

double now_monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double now_realtime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void debug_log(const char* fmt, ...) {
    const char* env = std::getenv("LIBRNS_DEBUG");
    if (!env || std::strcmp(env, "1") != 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::fputs("librns: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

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

// Encryption takes a destination hash without a node, so known keys are kept per process.
static std::map<Id16, std::array<uint8_t, 64>>& key_store() {
    static std::map<Id16, std::array<uint8_t, 64>> keys;
    return keys;
}

void keys_remember(const Id16& destination, const uint8_t public_key[64]) {
    auto& k = key_store()[destination];
    std::memcpy(k.data(), public_key, 64);
}

const uint8_t* keys_find(const Id16& destination) {
    auto it = key_store().find(destination);
    return it == key_store().end() ? nullptr : it->second.data();
}
