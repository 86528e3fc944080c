// Pasted text as it may go into a field: printable text and line breaks, no
// control bytes that could act on the field or the terminal.
#pragma once

#include <string>
#include <string_view>

// Line breaks of any convention (CR LF, CR, LF) become one line feed, a tab
// becomes a blank; other control characters (C0, DEL, C1) and bytes that are
// not valid UTF-8 are dropped.
std::string paste_text_clean(std::string_view raw);
// The text with its line feeds removed, for a field of one line.
std::string paste_text_one_line(std::string_view text);
