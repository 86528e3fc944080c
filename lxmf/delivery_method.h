// How an LXMF message travels, and the words for it on screen and on disk.
#pragma once

#include <cstdint>
#include <string_view>

// One byte on the wire and on disk; 0 and any other value mean no method.
enum Delivery_Method : uint8_t {
    Opportunistic = 1,
    Direct = 2,
    Propagated = 3,
    Paper = 5,
};

// Words shown to the user: "Opportunistic", "Direct", "Propagate", "Paper",
// "Unknown" for anything else.
std::string_view method_display_name(uint8_t method);
// Words of the configuration file: "opportunistic", "propagated", and
// "direct" for every other value.
std::string_view method_config_name(uint8_t method);
// Reads a configuration word back; anything not recognised is Direct.
Delivery_Method method_from_string(std::string_view text);
// The compose view's cycle: Direct, Opportunistic, Propagated, Direct.
Delivery_Method method_next(uint8_t method);
// The same cycle backwards; any other value steps to Direct.
Delivery_Method method_prev(uint8_t method);
