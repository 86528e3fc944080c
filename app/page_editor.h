// The local page editor: a page opened from disk edited line by line
// beside a live preview, saved with Ctrl+S; and new pages made from a
// template under the data directory's "pages".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"

bool page_has_local_path(const App& app);
void page_edit_try_start(App& app);
void page_edit_reset(App& app);
void page_edit_close(App& app);
// The editor is open with lines that differ from the file as opened or saved.
bool page_edit_unsaved(const App& app);
// The rule for Esc and another page opened while the editor holds unsaved
// lines (a quit is held with the rest of unkept work, app_quit_allowed): the
// first try is held back, the Page tab shows the editor and the status says
// how to save or discard; Esc pressed again straight after goes. An open is
// never let through, but the next Esc discards. A name typed into the new page
// line holds an open back the same way. False when the editor may close.
bool page_edit_holds(App& app, Way_Out leave);
// The lines joined with one line feed between two lines.
std::string page_edit_text(const App& app);
void page_edit_refresh_preview(App& app);
bool page_edit_line_event(App& app, const Input_Event& event);
void page_edit_move_row(App& app, int64_t delta);
void page_edit_split_line(App& app);
// Inserts pasted text at the cursor, a new line at each line feed.
void page_edit_paste(App& app, std::string_view text);
void page_edit_join_prev(App& app);
void page_edit_join_next(App& app);
void page_edit_clamp_scroll(App& app);
int64_t page_edit_preview_max_scroll(const App& app);
void page_edit_save(App& app);

void page_new_prompt(App& app);
bool page_name_valid(std::string_view name);
// The template a new page starts from.
std::string page_new_template(std::string_view file_name);

void draw_page_editor(App& app, Cell_Buffer& buffer, Rect body);
