// The tabs' views: each draws its body, handles its tab's keys, and keeps its
// lists in step with the records. A feature fills its tab's file; the frame,
// the tick and the dispatcher call only what is declared here.
#pragma once

#include <string_view>

#include "app/app.h"

// The body's frame every tab starts from: a box with the title, its inside
// published as list_rect (detail_rect zero). Returns the inside.
Rect draw_body_box(App& app, Cell_Buffer& buffer, Rect body, std::string_view title);

// One line of a pane, one column in from its left edge and cut at its right
// one; `row` counts from the pane's top. False when the row is outside it.
bool pane_text(Cell_Buffer& buffer, const Rect& pane, int64_t row, std::string_view text, Rgb fg);

void draw_conversations(App& app, Cell_Buffer& buffer, Rect body);
void draw_network(App& app, Cell_Buffer& buffer, Rect body);
void draw_page(App& app, Cell_Buffer& buffer, Rect body);
void draw_interfaces(App& app, Cell_Buffer& buffer, Rect body);
void draw_compose(App& app, Cell_Buffer& buffer, Rect body);
void draw_config(App& app, Cell_Buffer& buffer, Rect body);
void draw_server(App& app, Cell_Buffer& buffer, Rect body);

// The keys of the current tab, after the entry modes, the global keys and
// the rune keys had their turn.
void conversations_keys(App& app, const Input_Event& event);
void network_keys(App& app, const Input_Event& event);
void page_keys(App& app, const Input_Event& event);
void interfaces_keys(App& app, const Input_Event& event);
void compose_keys(App& app, const Input_Event& event);
void config_keys(App& app, const Input_Event& event);
void guide_keys(App& app, const Input_Event& event);
// The wheel on the Guide: `step` lines, within the Guide.
void guide_wheel(App& app, int64_t step);
void server_keys(App& app, const Input_Event& event);

// Rebuilding the tabs' lists from the records.
void refresh_conv_list(App& app);
void refresh_network_if_changed(App& app);
bool refresh_iface_cache(App& app);
bool refresh_path_cache(App& app);
void refresh_config_entries(App& app);
void refresh_server_list(App& app);
// The Server tab's 'r' and 'x'.
void server_rescan(App& app);
void server_remove_selected(App& app);

// Scrolls the open conversation's message pane to its newest message; an
// open reply line keeps the message it answers selected.
void conv_scroll_to_latest(App& app);
// Scrolls the message pane to its end: the newest message at the bottom, or
// the last rows of a newest message taller than the pane.
void conv_scroll_to_end(App& app);
// Scrolls the message pane by `steps` (down when positive): a step is a
// message, or a row inside a message taller than the pane; stops at the top
// and at the end.
void conv_scroll_by(App& app, int64_t steps);
// Page Down and Page Up of the message pane: by up to a pane of rows, so
// paging skips none.
void conv_page_message_scroll(App& app, bool down);
// Pulls a scroll left past the end, as a resize or a shorter conversation
// may leave it, back to the end.
void conv_clamp_message_scroll(App& app);
// Brings message_scroll and selected_message back to their messages when a
// merge has put others before them since they were noted; every reader of
// the two starts with it.
void conv_follow_message_places(App& app);
// Notes which messages the two positions hold; every writer ends with it.
void conv_note_message_places(App& app);

// Opens the Network tab with its list up to date.
void show_network_tab(App& app);
// The page body shows why the page is not there.
void page_set_error(App& app, std::string_view text);
// What page_poll_result took in a tick.
enum class Page_Take { None, Page, File };
// Takes a finished page or file fetch, if any, and reports it.
Page_Take page_poll_result(App& app);

// What Enter does in each entry mode; each belongs to its tab's feature.
void apply_config_edit(App& app);
void apply_conv_rename(App& app);
void send_reply(App& app);
void page_apply_url_edit(App& app);
void apply_propagation_hash(App& app);
void page_new_apply(App& app);
// The local page editor takes every event while it is open on the Page tab.
void page_edit_handle_event(App& app, const Input_Event& event);
