// A held quit's text and what it names, so that a status line too narrow for
// the whole text still says how to quit and every kind of loss a quit makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One form of a held quit's text, measured once for the hold, so that a
// redraw only compares widths.
struct Quit_Held_Form {
    bool shown = false;
    std::string text;
    // A form that cuts names to the room keeps no text, and its width
    // leaves the names out.
    int64_t width = 0;
};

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
    // Filled by quit_held_measure: every form, and the names' widths,
    // narrowest first.
    std::vector<Quit_Held_Form> forms;
    std::vector<int64_t> name_widths;
};

// Measures the forms of the held text and its names, once for each hold.
void quit_held_measure(Quit_Held& held);

// The held text, then `after` (what was said after it; may be empty), as a
// line `columns` wide shows them: of the forms that fit, the one naming the
// most losses by name, the most detailed of those; `after` whole where such
// a form leaves it room, else behind it for the line to cut. A wider line
// never names fewer by name. Where no form fits, how to quit comes first and
// the line cuts the rest.
std::string quit_held_for_width(const Quit_Held& held, std::string_view after, int64_t columns);
