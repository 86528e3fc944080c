/*
 * Converts text fields to and from C form: fixed-width fields end at their first NUL, and texts
 * holding a NUL are refused.
 */
#include "rns/util.h"

#include <cstring>

std::string_view fixed_cstring_to_string(const char* field, std::size_t width) {
    const void* nul = std::memchr(field, 0, width);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
    return {field, n};
}

std::optional<std::string> c_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(text);
}
