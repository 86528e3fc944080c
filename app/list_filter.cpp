#include "app/list_filter.h"

#include "store/config_load.h"
#include "ui/utf8.h"

namespace {

uint32_t lower_rune(uint32_t r) {
    if (r >= 'A' && r <= 'Z') return r + 32;
    if (r < 0xC0) return r;
    if (r <= 0xDE) return r == 0xD7 ? r : r + 32;
    if (r >= 0x100 && r <= 0x137) return r | 1;
    if (r >= 0x139 && r <= 0x148) return (r & 1) ? r + 1 : r;
    if (r >= 0x14A && r <= 0x177) return r | 1;
    if (r == 0x178) return 0xFF;
    if (r >= 0x179 && r <= 0x17E) return (r & 1) ? r + 1 : r;
    if (r >= 0x391 && r <= 0x3A9) return r == 0x3A2 ? r : r + 32;
    if (r >= 0x400 && r <= 0x40F) return r + 80;
    if (r >= 0x410 && r <= 0x42F) return r + 32;
    return r;
}

} // namespace

std::string lower_runes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8_Rune r = utf8_decode(text);
        const uint32_t lower = lower_rune(r.rune);
        if (lower != r.rune)
            utf8_append(out, lower);
        else
            out.append(text.substr(0, r.length));
        text.remove_prefix(r.length);
    }
    return out;
}

std::string list_filter_text(const Text_Input& input) {
    return lower_runes(trim_unicode_space(input_text(input)));
}
