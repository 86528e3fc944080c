// The filter texts of the client's lists: typed text trimmed and lower-cased,
// matched as a plain substring.
#pragma once

#include <string>
#include <string_view>

#include "ui/widgets.h"

// Lower case rune by rune (fold_lower); every invalid byte is kept as it is.
std::string lower_runes(std::string_view text);
// The input's text without white space at its ends, lower-cased.
std::string list_filter_text(const Text_Input& input);
