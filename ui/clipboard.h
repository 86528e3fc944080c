// Copying a text to the terminal emulator's clipboard (OSC 52).
#pragma once

#include <string>
#include <string_view>

// Writes "\033]52;c;<base64>\a" at once, between frames. False for an empty
// text or a failed write.
bool clipboard_copy(std::string_view text);
// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
