// Status codes of the network binding, and the conversions between our texts and bytes and the
// library's C forms.
#pragma once

#include "librns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rns_status {
inline constexpr Rns_Status Ok = 0;
// The binding refused the arguments before calling the library.
inline constexpr Rns_Status Invalid_Argument = 1;
inline constexpr Rns_Status Identity_Load_Failed = 5;
// The library returned no handle.
inline constexpr Rns_Status No_Object = 6;
inline constexpr Rns_Status Buffer_Too_Small = 8;
// The library lacks an optional call.
inline constexpr Rns_Status Not_Supported = 10;
} // namespace rns_status

using Rns_Id = std::array<uint8_t, 16>;

// The bytes of a fixed-width text field before its first NUL, or the whole field when it has none.
std::string_view fixed_cstring_to_string(const char* field, std::size_t width);

// A NUL-terminated copy of a text for the library; none when the text holds a NUL byte, which the
// library would read as the end of the text.
std::optional<std::string> c_text(std::string_view text);

// Bytes for the library: a null pointer for an empty slice.
inline const uint8_t* bytes_ptr(std::span<const uint8_t> bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}
