// The per-tick work and the dispatch of one pass's event: entry modes in a
// fixed order, global keys, rune keys, tab switching, the current tab's keys;
// mouse events by the rectangles of the last frame.
#pragma once

#include "app/app.h"

// The tick: session poll, page results, session events, counters, title and
// status. The first half of app_on_event.
void app_tick(App& app, const Input_Event& event);
// Drains at most EVENT_DRAIN_PER_TICK session events into the status line
// and the lists. `taken` is what page_poll_result took in the same tick: it
// has reported that result, which the page events drained with it repeat.
enum class Page_Take;
void handle_session_events(App& app, Page_Take taken);
void handle_session_events(App& app);
// At most every CONV_WATCH_EVERY_NS: takes in the conversation files another
// process on the data directory wrote, so that what the daemon or a listener
// received shows as if this client had received it.
void take_conversation_changes(App& app);
// "from <hex>" of a received message with the sender named by its label;
// any other text as it is.
std::string message_received_text(const App& app, std::string_view text);
// The second half of app_on_event.
void app_dispatch(App& app, const Input_Event& event);
// Ctrl+C or Ctrl+Q: whether the client may end now. Every save the quit
// would make is tried first; the editor's unsaved lines, words typed in
// Compose's message or the reply line, a message still sending and a save
// that fails hold the first of them back: the tab of the work is shown and the
// status names all that would be lost. Pressed again while the line still
// says so, either key quits, unless something more would be lost by then.
bool app_quit_allowed(App& app);
// Called once per key or click before it is handled: a held way out is
// remembered for the next key only, and its text leaves the line.
void way_out_key_seen(App& app);
// Holds a way out back on this key: `tab` is shown and the status says
// `text` until the next key; `asked` asked again on that key is let through.
// Way_Out::None only says it.
void way_out_hold(App& app, Way_Out asked, Tab tab, std::string_view text);
// A way out is held and the status line still begins with its text.
bool way_out_said(const App& app);
// The status while the held text is said: as much of it as leaves `after`
// room in the buffer, then `after`, each cut only at a character's end.
std::string held_then(App& app, std::string_view after);
// The held quit's text is said; app.quit_held names what it names.
bool quit_held_said(const App& app);
// What the status says after the held text.
std::string_view status_after_held(const App& app);
// Whether `joined` (texts joined with "; ") says `text` as one of them; with
// `or_named`, also as what follows a ": " (what a held text names).
bool said_among(std::string_view joined, std::string_view text, bool or_named = false);
// Each tick: a held quit's text follows what a quit would lose now; the
// hold ends when nothing would be, or something it does not name would.
void way_out_follow(App& app);

// Switches the tab; a real change repaints the whole screen. Entry modes
// stay open with their text and take keys again when their tab is back.
void set_tab(App& app, Tab tab);
// Whether the user is typing into a line or field drawn on the current tab
// (the search included); a switch the program would make on its own then
// waits, or the next keys would run as the other tab's commands.
bool entry_line_here(const App& app);
// Readies a tab just switched to by Tab, Back_Tab or a click.
void prepare_tab(App& app, Tab tab);
void handle_mouse(App& app, const Input_Event& event);
void tab_bar_click(App& app, int64_t x);
// Left and top edges inside, right and bottom outside.
bool rect_contains(int64_t x, int64_t y, const Rect& rect);
// A list's page step: the list pane's height, at least 1.
int64_t list_page_step(const App& app);
