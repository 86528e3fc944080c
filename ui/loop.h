// The client's main loop: per pass a size check, a redraw when one is due,
// and the input events already read handed to the application one by one.
#pragma once

#include "ui/cell_buffer.h"
#include "ui/input.h"
#include "ui/term.h"

// Draws one whole frame into the freshly cleared back buffer.
using Draw_Proc = void (*)(Cell_Buffer& back, void* user);
// Called every pass, with kind None when nothing arrived, and once more for
// each further event already read; true stops the loop.
using Event_Proc = bool (*)(Input_Event& event, void* user);
// Asked for a redraw on passes where nothing else forces one.
using Redraw_Proc = bool (*)(void* user);
// Asked on Ctrl+C and Ctrl+Q; false keeps the loop running (the key goes
// nowhere else).
using Quit_Proc = bool (*)(void* user);

// Runs until `quit` is set: by Ctrl+C or Ctrl+Q (never passed on) unless
// `may_quit` says no, by the event callback, by SIGTERM, SIGHUP or SIGINT, or
// when standard input ends or fails. The terminal stays open and registered.
void loop_run(Terminal& terminal, Draw_Proc draw, Event_Proc on_event, void* user,
              Redraw_Proc wants_redraw, Quit_Proc may_quit = nullptr);
// The next pass forgets the last frame and repaints everything.
void term_request_clear(Terminal& terminal);
