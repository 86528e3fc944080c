#include "app/net_tab.h"
#include "ui/utf8.h"

namespace {

// The lower-case form of the capitals of the scripts peers name themselves in
// most; other runes are their own lower case.
uint32_t rune_lower(uint32_t r) {
    if (r >= 'A' && r <= 'Z') return r + 32;
    if (r < 0xC0) return r;
    if (r <= 0xDE) return r == 0xD7 ? r : r + 32;
    if (r >= 0x100 && r <= 0x137) return r | 1;
    if (r >= 0x139 && r <= 0x148) return r % 2 == 1 ? r + 1 : r;
    if (r >= 0x14A && r <= 0x177) return r | 1;
    if (r == 0x178) return 0xFF;
    if (r >= 0x179 && r <= 0x17E) return r % 2 == 1 ? r + 1 : r;
    if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
    if (r >= 0x400 && r <= 0x40F) return r + 80;
    if (r >= 0x410 && r <= 0x42F) return r + 32;
    return r;
}

} // namespace

std::string text_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8_Rune next = utf8_decode(text);
        const std::string_view bytes = text.substr(0, next.length);
        const uint32_t lower = rune_lower(next.rune);
        // An invalid byte decodes as U+FFFD; it is kept as it was.
        if (lower == next.rune)
            out.append(bytes);
        else
            utf8_append(out, lower);
        text.remove_prefix(next.length);
    }
    return out;
}
