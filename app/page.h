// The page browser: fetching and installing pages, painting them, the URL
// entry, focus and links, and the form of the loaded page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "micron/form.h"
#include "micron/request.h"
#include "micron/url.h"

// The most page text kept.
constexpr std::size_t PAGE_TEXT_LIMIT = 262144;
// How long a fetch progress status stays.
constexpr int64_t PAGE_PROGRESS_NS = 90'000'000'000;
// The longest part of an external address shown.
constexpr std::size_t EXTERNAL_SHOWN_MAX = 48;

// Page state, fetch and results.
void page_clear(App& app);
std::vector<uint8_t> page_sanitize_bytes(std::span<const uint8_t> bytes);
void page_apply_content(App& app, const Hash& node, std::string_view path,
                        std::span<const uint8_t> bytes);
// Parses the page's source text into its doc, the form with it, and puts
// the focus on the first link, else the first field.
void page_parse_source(App& app);
// `masked` names the request's fields that came from masked form fields.
void page_set_request(App& app, const Request_Data& request, std::span<const std::string> masked);
void page_fetch(App& app, const Hash& node, std::string_view path, const Request_Data& request,
                bool identify, std::span<const std::string> masked = {});
void file_fetch(App& app, const Hash& node, std::string_view path, const Request_Data& request);
// A fetch's result was reported or the fetch cancelled: its texts leave the
// session's status line.
void page_fetch_texts_done(App& app);
void page_toggle_source(App& app);
// The loaded page when it has a node, else the node selected in the Network
// list. The path and request are views into the App or constants.
bool current_page_target(const App& app, Hash& node, std::string_view& path,
                         const Request_Data*& request);
void page_identify_reload(App& app);
// The Node entry behind the Network list's selected row, or null.
const Peer_Entry* selected_network_node(const App& app);

// Painting.
struct Paint_Style {
    Rgb fg;
    Rgb bg;
    Cell_Attr attr = ATTR_NONE;
};
Paint_Style paint_resolve_style(std::string_view fg, std::string_view bg, bool bold,
                                bool underline, bool italic, Rgb default_fg, Rgb default_bg);
void paint_doc(Cell_Buffer& buffer, Rect rect, const Doc& doc, int64_t scroll,
               int64_t focused_link, int64_t focused_field, std::vector<Page_Hit>* hits);

// Scrolling the shown page: the last scroll that still fills the body, and
// a scroll clamped to 0 and that.
int64_t page_max_scroll(const App& app);
void page_scroll_to(App& app, int64_t scroll);

// Page tab drawing.
void draw_page_loading(App& app, Cell_Buffer& buffer, Rect body);
void draw_page_failure(App& app, Cell_Buffer& buffer, Rect body);
void draw_page_cache(App& app, Cell_Buffer& buffer, Rect body);
std::string_view node_name_for_hash(const App& app, const Hash& hash);
std::string_view page_phase_name(int64_t phase);
std::string_view spinner_frame(uint64_t counter);

// URLs, focus and links.
bool nomad_path_valid(std::string_view path, bool file);
bool page_path_valid(std::string_view path);
bool file_path_valid(std::string_view path);
std::string page_url_default(const App& app);
bool page_parse_url(std::string_view text, Hash& node, bool& has_node, std::string& path);
void page_start_url_edit(App& app);
void page_activate_link(App& app, std::string_view text, std::string_view field_spec);
void page_activate_focused_link(App& app);
void page_activate_focus(App& app);
bool page_handle_click(App& app, int64_t x, int64_t y);
// The screen row of the painted page's first row, for the click tests.
int64_t page_body_top(const App& app);
int64_t page_focusable_count(const App& app);
void page_focus_set(App& app, int64_t stop);
void page_focus_cycle(App& app, int64_t delta);
void page_scroll_to_focus(App& app);
void page_scroll_to_link(App& app);

// Forms.
void page_form_clear(App& app);
void page_form_init_from_doc(App& app);
void page_form_sync_spans(App& app);
std::vector<Form_Input> page_form_as_micron_inputs(const App& app);
void page_form_toggle_field(App& app);
bool page_field_edit_rune(App& app, const Input_Event& event);
bool page_form_click(App& app, int64_t x, int64_t y);
// Returns the names of the fields it added from masked form fields.
std::vector<std::string> page_link_merge_request(App& app, Request_Data* request,
                                                 std::string_view field_spec);

// Files: cached copies and writing into the download directory. A write
// never replaces a file: a taken name becomes the first free "name-N.ext",
// and names the page cache or a half-written file could have are refused.
// Opening a cached copy is true also when the editor's unsaved lines held it
// back (the status says so).
bool page_cache_try_open(App& app, const Hash& node, bool exact, std::string_view path);
bool file_cache_copy(App& app, const Hash& node, std::string_view path);
bool download_name_safe(std::string_view name);
// "name-N.ext" for n > 0, the name itself for 0.
std::string download_name_numbered(std::string_view name, int64_t n);
// On failure `why`, when given, says why nothing was written.
bool page_write_bytes(std::string_view dir, std::string_view name, std::span<const uint8_t> bytes,
                      std::string& full_path, std::string* why = nullptr);

// Owned by the cache view and the editor; these defaults do nothing until
// those features are built.
void page_cache_view_fill(App& app);
void page_edit_reset(App& app);
// Owned by messaging: opens the conversation with an LXMF peer.
void open_lxmf_peer(App& app, const Hash& hash);
// Owned by the editor: its screen in the Page tab's body.
void draw_page_editor(App& app, Cell_Buffer& buffer, Rect body);

// Keys: the focused form field takes the event first (true when taken);
// then the page browser's runes on the Network and Page tabs.
bool page_field_takes(App& app, const Input_Event& event);
// The focused form field while it has the keys on the Page tab, else null.
const Page_Form_Field* page_field_with_keys(const App& app);
bool page_rune_keys(App& app, int32_t rune);
