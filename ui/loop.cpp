#include "ui/loop.h"

#include "ui/present.h"
#include "ui/term_signals.h"

// The next event among the bytes already read, without waiting for more;
// false when they give none or a stop signal came.
static bool next_pending_event(Input_Event& event) {
    while (input_pending() && !term_stop_signalled())
        if (read_event(event)) return true;
    return false;
}

void term_request_clear(Terminal& terminal) {
    terminal.clear_request = true;
}

void loop_run(Terminal& terminal, Draw_Proc draw, Event_Proc on_event, void* user,
              Redraw_Proc wants_redraw, Quit_Proc may_quit) {
    term_register_current(terminal);
    bool first_pass = true;
    for (;;) {
        if (term_stop_signalled() || input_closed()) terminal.quit = true;
        if (terminal.quit) return;
        term_update_size(terminal);
        bool redraw = first_pass;
        if (terminal.back.width != terminal.width || terminal.back.height != terminal.height) {
            buffer_resize(terminal.back, terminal.width, terminal.height);
            redraw = true;
        }
        if (terminal.clear_request) {
            term_drop_previous(terminal);
            terminal.clear_request = false;
            redraw = true;
        }
        if (!redraw && wants_redraw) redraw = wants_redraw(user);
        if (redraw) {
            buffer_clear(terminal.back, terminal.theme.bg, terminal.theme.fg);
            if (draw) draw(terminal.back, user);
            term_present(terminal, terminal.back);
            first_pass = false;
        }
        Input_Event event;
        if (!read_event(event)) event = Input_Event{};
        // Every event already read is taken before the next frame: text that
        // arrives faster than frames are drawn (a paste the terminal does not
        // mark) costs a frame per read, not one per byte.
        for (;;) {
            if (event.kind == Event_Kind::Ctrl_C || event.kind == Event_Kind::Ctrl_Q) {
                if (!may_quit || may_quit(user)) {
                    terminal.quit = true;
                    break;
                }
            } else if (on_event && on_event(event, user)) {
                terminal.quit = true;
                break;
            }
            if (!next_pending_event(event)) break;
        }
    }
}
