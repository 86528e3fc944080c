// A held quit's text and what it names, so that a status line too narrow for
// the whole text still says how to quit and every kind of loss a quit makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Quit_Held {
    // The whole text, as the status keeps it.
    std::string text;
    bool edited = false;
    bool unsent = false;
    bool sending = false;
    // The conversations that cannot be saved, by label cleaned for the
    // terminal, and why the first of them cannot.
    std::vector<std::string> names;
    std::string reason;
    // The peer file's failure as the line says it; empty while it saves.
    std::string peers_trouble;
};

// The held text, then `after` (what was said after it; may be empty), as a
// line `columns` wide shows them: the most detailed form of the held text
// that fits with `after` whole, else the most detailed that fits alone with
// `after` behind it for the line to cut. Where no form fits, how to quit comes
// first and the line cuts the rest.
std::string quit_held_for_width(const Quit_Held& held, std::string_view after, int64_t columns);
