// A small full-screen program for the terminal tests: a box, a list and a
// text input, and a log of every decoded event as text lines. Ends on Ctrl+Q
// or Ctrl+C (and on SIGTERM or SIGHUP); a crash still restores the terminal.
//
//   ui_demo [--color WORD] [--no-mouse] [--redirect LOG] [--item TEXT]...
//
// With --redirect, standard output and error go to LOG while it runs, and
// one line is written to standard error once the screen is up. Each --item
// adds a row to the end of the list.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/crash.h"
#include "ui/draw.h"
#include "ui/loop.h"
#include "ui/stderr_redirect.h"
#include "ui/term.h"
#include "ui/term_signals.h"
#include "ui/widgets.h"

namespace {

// describe() indexes this table by the integer value of Event_Kind, so the order of its entries
// must follow the order of the enum. Any kind past the end prints "?". The tests match the names
// "Mouse", "Paste", "Up", "F2" and "Escape" word for word.
const char* const KIND_NAMES[] = {
    "None",   "Rune",   "Enter",  "Escape", "Backspace", "Tab",    "Back_Tab", "Up",
    "Down",   "Left",   "Right",  "Home",   "End",       "Page_Up", "Page_Down", "Delete",
    "F1",     "F2",     "F3",     "F4",     "20",        "21",     "22",       "23",
    "24",     "25",     "Ctrl_A", "Ctrl_C", "Ctrl_D",    "Ctrl_F", "Ctrl_L",   "Ctrl_N",
    "Ctrl_P", "Ctrl_Q", "Ctrl_R", "Ctrl_S", "Ctrl_U",    "Ctrl_X", "Mouse",
    "Paste"};

// Builds one log line from the kind's name plus the fields that matter for it. Mouse events carry
// their cell, button, press state and wheel direction. Paste carries only its byte count, never
// the text. Other kinds add rune and alt only when either is set. For example, Alt+x decoded as
// Escape with rune 120 gives "Escape rune=120 alt=1", with bools printed as 0 or 1.
std::string describe(const Input_Event& e) {
    auto kind = static_cast<std::size_t>(e.kind);
    std::string s = kind < std::size(KIND_NAMES) ? KIND_NAMES[kind] : "?";
    if (e.kind == Event_Kind::Mouse) {
        s += " x=" + std::to_string(e.x) + " y=" + std::to_string(e.y) +
             " button=" + std::to_string(e.button) + " pressed=" + std::to_string(e.pressed) +
             " wheel=" + std::to_string(e.wheel);
    } else if (e.kind == Event_Kind::Paste) {
        s += " bytes=" + std::to_string(e.text.size());
    } else if (e.rune != 0 || e.alt) {
        s += " rune=" + std::to_string(e.rune) + " alt=" + std::to_string(e.alt);
    }
    return s;
}

// State shared by draw, on_event and take_dirty through the void* user pointer that main hands to
// loop_run.
struct Demo {
    List_View list;
    Text_Input input;
    std::deque<std::string> events;
    int64_t event_count = 0;
    // Set by on_event and cleared by take_dirty, so each batch of handled events asks for one
    // redraw.
    bool dirty = false;
    // Where the list's rows were drawn, for clicks.
    Rect list_rows;
};

struct Layout {
    Rect frame, list, events, input;
};

// The frame fills the screen. Inside its one-cell inset, the bottom three rows hold the input. The
// rows above are split into the list on the left, at min(24, half the width) columns, and the
// events box on the right. On an 80 by 24 screen the inner width is 78, so the list gets min(24,
// 39) = 24 columns.
Layout layout_for(int64_t width, int64_t height) {
    Layout l;
    l.frame = {0, 0, width, height};
    Rect inner = rect_inset(l.frame, 1);
    Rect_Split rows = rect_split_top(inner, inner.h - 3);
    l.input = rows.rest;
    Rect_Split cols = rect_split_left(rows.part, std::min<int64_t>(24, rows.part.w / 2));
    l.list = cols.part;
    l.events = cols.rest;
    return l;
}

// Recomputes the layout from the buffer size on every frame, so a resize needs no extra state. The
// event log is scrolled so its newest lines sit at the bottom: the first shown line is max(count -
// rows, 0). With 200 stored events and 18 rows, drawing starts at event 182.
void draw(Cell_Buffer& back, void* user) {
    auto& demo = *static_cast<Demo*>(user);
    Layout l = layout_for(back.width, back.height);
    draw_box(back, l.frame, "ui demo", false);
    draw_box(back, l.list, "List", true);
    // Stored here so on_event's click test and page size use the rows as last drawn.
    demo.list_rows = rect_inset(l.list, 1);
    draw_list(back, demo.list_rows, demo.list);
    draw_box(back, l.events, "Events", false);
    Rect lines = rect_inset(l.events, 1);
    std::vector<std::string> shown(demo.events.begin(), demo.events.end());
    int64_t count = static_cast<int64_t>(shown.size());
    draw_lines(back, lines, shown, std::max<int64_t>(count - lines.h, 0));
    draw_input(back, l.input, demo.input, "Input", true);
}

bool on_event(Input_Event& event, void* user) {
    auto& demo = *static_cast<Demo*>(user);
    // None events are dropped before counting, so the "#N" numbers in the log count only real
    // events.
    if (event.kind == Event_Kind::None) return false;
    demo.event_count++;
    demo.events.push_back("#" + std::to_string(demo.event_count) + " " + describe(event));
    while (demo.events.size() > 200) demo.events.pop_front();
    int64_t visible = demo.list_rows.h;
    if (event.kind == Event_Kind::Up) list_move(demo.list, -1, visible);
    if (event.kind == Event_Kind::Down) list_move(demo.list, 1, visible);
    // Only presses act; releases are logged and nothing more. Wheel reports arrive as presses with
    // wheel set to +1 or -1, and move the list by that amount wherever the pointer is.
    if (event.kind == Event_Kind::Mouse && event.pressed) {
        if (event.wheel != 0) {
            list_move(demo.list, event.wheel, visible);
        } else if (event.button == 0 && event.x >= demo.list_rows.x &&
                   event.x < demo.list_rows.x + demo.list_rows.w && event.y >= demo.list_rows.y &&
                   event.y < demo.list_rows.y + demo.list_rows.h) {
            // The row is counted from the top of the drawn rows. A click one row below the first
            // visible row selects the second item.
            list_select_row(demo.list, event.y - demo.list_rows.y, visible);
        }
    }
    // Every counted event, including arrows and mouse reports, also reaches the text input.
    input_handle(demo.input, event);
    demo.dirty = true;
    return false;
}

bool take_dirty(void* user) {
    auto& demo = *static_cast<Demo*>(user);
    bool dirty = demo.dirty;
    demo.dirty = false;
    return dirty;
}

} // namespace

// The crash hook restores the terminal before the crash report is printed, so the report lands on
// the normal screen.
int main(int argc, char** argv) {
    crash_install();
    crash_set_hook(term_emergency_restore);
    std::string color = "auto";
    std::string log;
    bool mouse = true;
    std::vector<std::string> items;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--color") == 0 && i + 1 < argc)
            color = argv[++i];
        else if (std::strcmp(argv[i], "--no-mouse") == 0)
            mouse = false;
        else if (std::strcmp(argv[i], "--redirect") == 0 && i + 1 < argc)
            log = argv[++i];
        else if (std::strcmp(argv[i], "--item") == 0 && i + 1 < argc)
            items.emplace_back(argv[++i]);
    }

    Stderr_Redirect redirect;
    // Started before the terminal opens, so anything written to stderr while the screen is up goes
    // to LOG instead of drawing over the screen.
    if (!log.empty()) stderr_redirect_start(redirect, log);
    static Terminal terminal;
    if (!term_open(terminal, color, mouse)) {
        // Stopped first so the failure message reaches the real standard error rather than the
        // log.
        stderr_redirect_stop(redirect);
        std::fputs("ui_demo: failed to start UI\n", stderr);
        return 1;
    }
    // With --redirect this line lands only in LOG; the redirect test checks that it is the log's
    // sole content and never shows on screen.
    if (redirect.active) std::fputs("ui_demo: written to standard error\n", stderr);

    Demo demo;
    list_init(demo.list);
    for (const char* item : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"})
        list_push(demo.list, item);
    // Extra items follow the eight fixed rows, so the first --item is the ninth row, eight Down
    // presses below alpha.
    for (const std::string& item : items) list_push(demo.list, item);
    input_init(demo.input);
    loop_run(terminal, draw, on_event, &demo, take_dirty);
    // The terminal is restored before stderr is handed back.
    term_shutdown(terminal);
    stderr_redirect_stop(redirect);
    list_destroy(demo.list);
    input_destroy(demo.input);
    return 0;
}
