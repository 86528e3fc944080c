/*
 * Maps delivery method bytes to display words and configuration words, and parses configuration
 * words back. It also steps through the three sendable methods for the compose view. Paper has a
 * display name, but it is written as "direct" in configuration, and stepping from it in either
 * direction gives Direct.
 */
#include "lxmf/delivery_method.h"

#include <string>

std::string_view method_display_name(uint8_t method) {
    switch (method) {
    case Opportunistic: return "Opportunistic";
    case Direct: return "Direct";
    case Propagated: return "Propagate";
    case Paper: return "Paper";
    default: return "Unknown";
    }
}

std::string_view method_config_name(uint8_t method) {
    switch (method) {
    case Opportunistic: return "opportunistic";
    case Propagated: return "propagated";
    default: return "direct";
    }
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Blanks are trimmed and ASCII letters lowered before matching, so " OPP\n" reads as
// Opportunistic. "1" and "3" match their enum values, while "2" falls through to Direct like any
// other text.
Delivery_Method method_from_string(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    std::string word(text);
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    if (word == "opportunistic" || word == "opp" || word == "1") return Opportunistic;
    if (word == "propagated" || word == "propagate" || word == "prop" || word == "3")
        return Propagated;
    return Direct;
}

Delivery_Method method_next(uint8_t method) {
    switch (method) {
    case Direct: return Opportunistic;
    case Opportunistic: return Propagated;
    default: return Direct;
    }
}

Delivery_Method method_prev(uint8_t method) {
    switch (method) {
    case Direct: return Propagated;
    case Propagated: return Opportunistic;
    default: return Direct;
    }
}
