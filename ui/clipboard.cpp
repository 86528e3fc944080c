/*
 * Encodes text as base64 and sends it as one OSC 52 sequence through a single output_write call.
 */
#include "ui/clipboard.h"

#include "ui/term_output.h"

std::string base64_encode(std::string_view bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes yields four characters; for example, 4 bytes reserve (4 +
    // 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                     uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One or two bytes remain. One byte gives two characters and "==", for example "M" becomes
    // "TQ==". Two bytes give three characters and one "=".
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
        if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool clipboard_copy(std::string_view text) {
    if (text.empty()) return false;
    std::string sequence = "\033]52;c;" + base64_encode(text) + "\a";
    return output_write(sequence);
}
