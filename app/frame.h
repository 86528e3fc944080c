// The screen frame: tab bar, body, status bar; the title and status texts
// behind the status bar; the Guide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"

// Below this size only "terminal too small" is drawn.
constexpr int64_t MIN_SCREEN_WIDTH = 40;
constexpr int64_t MIN_SCREEN_HEIGHT = 10;
constexpr std::size_t GUIDE_LINE_COUNT = 88;

// Copies as many of the first min(length, capacity) bytes of `text` into the
// buffer as end on a character's end, stores that count when `count` is
// given, and returns the copy.
std::string_view copy_into_fixed(std::span<char> buffer, std::size_t* count, std::string_view text);

// Rebuilds the title and chooses the status text; called every tick.
void update_title_and_status(App& app);
std::string build_title(App& app);
// The status bar shows a message set with set_status, not a job's progress
// or the connection.
bool status_shows_message(const App& app);
// The status says what the key hints give way to: a message said now, or a
// save still failing, which is said for as long as it lasts.
bool status_claims_room(const App& app);
// The status as drawn on a bar `bar_width` wide: whole when it fits beside
// the program's name, else without the stats that follow a failing save; a
// held quit in the form that the bar shows whole.
std::string status_for_bar(const App& app, int64_t bar_width);
// The title as drawn beside a status `status_width` columns wide on a bar
// `bar_width` wide: key hints are dropped from the end, whole, until the
// status fits; the status wins even over the program name.
std::string_view title_beside_status(std::string_view title, int64_t bar_width,
                                     int64_t status_width);
// The current tab's key hints.
std::string_view help_line_for_tab(const App& app);
// The size of the page shown, or empty.
std::string title_page_size(const App& app);
// "512B", "1.5KiB", "2.0MiB", "1.00GiB".
std::string format_bytes(uint64_t count);
// The page job's destination while it runs, else the shown page's node.
std::optional<Hash> title_target_hash(const App& app);
std::optional<uint8_t> hops_for_hash(App& app, const Hash& hash);

// Rows of a list filling the body's box, as the Conversations and Network
// tabs have it: from the screen size, since list_rect is the pane of the
// tab drawn last; before the first frame, list_rect's height, at least 1.
int64_t body_list_rows(const App& app);

std::span<const std::string> guide_lines();
void draw_guide(App& app, Cell_Buffer& buffer, Rect body);
