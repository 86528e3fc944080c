// The interactive client's whole state, and its life: start, the loop's
// callbacks, the status line's messages and the close.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/iface_view.h"
#include "app/message_layout.h"
#include "app/page_state.h"
#include "app/quit_held.h"
#include "app/search_result.h"
#include "cli/clock.h"
#include "cli/options.h"
#include "lxmf/delivery_method.h"
#include "lxmf/hex.h"
#include "net/session.h"
#include "store/config.h"
#include "store/conversation_watch.h"
#include "store/conversations.h"
#include "store/peer_directory.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/stderr_redirect.h"
#include "ui/term.h"
#include "ui/widgets.h"

// The top-level views, in the order of the tab bar.
enum class Tab : int64_t {
    Conversations = 0,
    Network = 1,
    Page = 2,
    Interfaces = 3,
    Compose = 4,
    Config = 5,
    Guide = 6,
    Server = 7,
};
constexpr int64_t TAB_COUNT = 8;
extern const std::string_view TAB_LABELS[TAB_COUNT];

// The peer lists of the Network tab; each selects the peers of the
// Peer_Kind with the same number.
enum class Net_View : int64_t { Lxmf = 0, Nomad = 1, Propagation = 2 };
extern const std::string_view NET_VIEW_LABELS[3];

// How long a status message stays.
constexpr int64_t STATUS_MESSAGE_NS = 8'000'000'000;
constexpr std::size_t TITLE_BUFFER_SIZE = 256;
constexpr std::size_t STATUS_BUFFER_SIZE = 192;
// Session events taken per tick.
constexpr std::size_t EVENT_DRAIN_PER_TICK = 32;
// Every this many ticks the screen is redrawn even when idle.
constexpr uint64_t TICK_REFRESH_EVERY = 20;
// How often the conversation files are looked at for what another process
// on the data directory (the daemon, a listener) stored.
constexpr int64_t CONV_WATCH_EVERY_NS = 1'000'000'000;

// The ways out that unkept work (the editor's unsaved lines, a message
// typed and not sent) holds back once.
enum class Way_Out { None, Escape, Open, Quit };

// What a quit would lose: the work it names, and the saves still failing.
struct Quit_Losses {
    bool edited = false;
    bool unsent = false;
    bool sending = false;
    // The conversations whose save fails, by peer.
    std::vector<Hash> conversations;
    bool peers = false;
};

// The line a send took its text from.
enum class Send_Origin : uint8_t { None, Compose, Reply };

struct App {
    // First, so the App can be handed to the toolkit as the terminal.
    Terminal terminal{};
    Config config;
    Session session;
    Directory directory;
    Conversations conversations;
    Conversation_Watch conv_watch;
    int64_t conv_watch_due_ns = 0;
    Tab tab = Tab::Network;

    List_View conv_list{};
    std::vector<int64_t> conv_rows;
    List_View net_list{};
    std::vector<int64_t> net_rows;
    // The peer hash of each row (zero for rows that are no peer): actions
    // find their peer again by it.
    std::vector<Hash> net_row_hashes;
    int64_t iface_scroll = 0;
    List_View config_list{};
    List_View server_list{};
    int64_t served_seen = 0;

    Text_Input compose_to{};
    Text_Input compose_message{};
    // Byte offset of the message box's first row shown, kept between frames.
    int64_t compose_message_top = 0;
    // 0 address, 1 method, 2 message.
    int64_t compose_focus = 0;
    Delivery_Method compose_method = Direct;

    // Entry modes: while a flag is set its input takes the keys.
    Text_Input reply_input{};
    bool reply_mode = false;
    Digest reply_to{};
    bool reply_to_set = false;
    // Words given back to the closed reply line keep the message they
    // answered (reply_to) until "," or "." chooses another in their
    // conversation; the line opening on them uses it.
    bool reply_to_kept = false;
    // The conversation the reply line was opened on: the list may move and a
    // link may open another while the line waits.
    Hash reply_peer{};
    // The running send: the line its words left at Enter, the words, the
    // peer and the message they answer (all zero: none). A failure gives the
    // words back to a line written to that peer; what was typed meanwhile
    // stays after them.
    Send_Origin send_origin = Send_Origin::None;
    // The session's number for it: only outcomes that carry it are its own.
    uint64_t send_attempt = 0;
    std::string send_text;
    Hash send_peer{};
    Digest send_reply_to{};
    Text_Input rename_input{};
    bool rename_mode = false;
    // The contact the rename line was opened on: a link may select another
    // conversation while the line waits.
    Hash rename_peer{};
    Text_Input config_input{};
    bool config_edit_mode = false;
    // The row the value editor was opened on: the value goes to that setting
    // whatever row is selected when Enter comes.
    int64_t config_edit_row = -1;
    // The last refusal said for a value typed there, and its row: a value
    // accepted for that row ends it while it still shows.
    std::string config_refusal;
    int64_t config_refusal_row = -1;
    Text_Input url_input{};
    bool url_edit_mode = false;
    Text_Input peer_filter_input{};
    bool peer_filter_mode = false;
    Text_Input conv_filter_input{};
    bool conv_filter_mode = false;
    bool search_active = false;
    Text_Input search_input{};
    List_View search_list{};
    std::vector<Search_Result> search_results;
    std::vector<Search_Conv_Text> search_texts;
    Rect search_rect{};
    Rect search_list_rect{};
    Text_Input prop_hash_input{};
    bool prop_hash_mode = false;

    Net_View net_view = Net_View::Nomad;
    bool dirty = false;
    int64_t guide_scroll = 0;
    Page_State page;
    // The way out held on the key before this one, and on this one: the same
    // way asked on two keys in a row is let through.
    Way_Out way_out_before = Way_Out::None;
    Way_Out way_out_asked = Way_Out::None;
    // What the status says while the way out is held back: the hold lasts
    // exactly as long as the line begins with it.
    std::string way_out_text;
    // Bytes of way_out_text at the start of the status buffer while it is
    // said: a long one gives way there to what is said after it.
    std::size_t way_out_len = 0;
    // What the held quit's text names.
    Quit_Losses quit_named;
    // The same in the words a narrow line shows it in.
    Quit_Held quit_held;
    int64_t message_scroll = 0;
    // Rows of the first message shown that are above the pane: only a
    // message taller than the pane scrolls by rows.
    int64_t message_row_scroll = 0;
    // The scroll at which the pane last showed its end (-1: none): while the
    // scroll stays there, the newest message's last rows stay in view
    // whatever changes the pane's size.
    int64_t message_end_scroll = -1;
    int64_t message_end_row = 0;
    // Where the lines of long messages begin, so that a frame lays out only
    // what it shows; kept as frames are drawn from a const App.
    mutable Message_Layouts message_layouts;
    int64_t selected_message = -1;
    // The messages at message_scroll and selected_message by serial (0:
    // none), in the conversation shown as its reorder count stood then: a
    // merge that puts messages before them moves the positions along.
    Hash message_places_peer{};
    uint64_t message_places_reorders = 0;
    uint64_t message_scroll_serial = 0;
    uint64_t selected_message_serial = 0;

    // The title and the status shown; views into the two buffers.
    std::string_view title_text;
    std::string_view status_text;
    std::array<char, TITLE_BUFFER_SIZE> title_buffer{};
    std::array<char, STATUS_BUFFER_SIZE> status_buffer{};
    // Bytes of a status message held in status_buffer; 0 = none.
    int64_t status_len = 0;
    // Monotonic time (app_now_ns) until which the message stays.
    int64_t status_deadline = 0;
    // Bytes at the start of status_text that are said whole on a narrow bar;
    // the connection's stats after them give way first.
    std::size_t status_said_len = 0;
    // The errors or the saves' ends the message says, joined, and their
    // session event kind (-1: both): another of that kind said in a later
    // tick joins them while the message lasts, not takes its place.
    std::string status_once;
    int64_t status_once_kind = 0;
    // The session was created and started.
    bool online = false;
    int64_t screen_width = 0;
    int64_t screen_height = 0;
    Stderr_Redirect redirect{};

    // Published by the last full frame for the mouse and the page steps.
    Rect list_rect{};
    Rect detail_rect{};
    Rect tab_bar_rect{};
    Rect address_rect{};
    Rect identity_rect{};

    std::vector<Iface_View> iface_cache;
    std::vector<Path_Table_Entry> path_views;
    int64_t path_scroll = 0;
    bool path_table_ok = false;
    int64_t dir_version_seen = 0;
    // The list pane the network rows were built for (names are cut to its
    // width, the rows capped by its height).
    int64_t net_built_width = 0;
    int64_t net_built_rows = 0;
    // The conversation list pane's width as last drawn: a row's label is cut
    // so its unread count and age fit (0 before the first frame: not cut).
    int64_t conv_list_width = 0;
    int64_t filter_gen = 0;
    int64_t filter_gen_seen = 0;
    // Calls of app_on_event.
    uint64_t tick_count = 0;
    // Shown once, after the first tick's session events (which would
    // replace it at once): a daemon runs on the same data directory.
    std::string start_notice;
};

// The client's entry: the daemon when the options ask for it, else the
// interactive client. A null record counts as one without the daemon flag.
int app_run(const Options* options);
// Builds the App in place; false only when the terminal cannot be opened
// (the redirection is then undone).
bool app_init(App& app, const Options* options);
// Every list and text input made empty, and released; app_init and
// app_close use them, and so do tests that build an App without a terminal.
void app_init_widgets(App& app);
void app_release_widgets(App& app);
// Saves and releases everything, the terminal last but the redirection.
// False when a conversation's changes could not be written even then; each
// such conversation is named on standard error.
bool app_close(App& app);

// The loop's redraw test: the dirty flag, cleared.
bool app_take_dirty(App& app);
void mark_dirty(App& app);
// Shows `text` (its first 192 bytes) in the status line for `duration_ns`.
void set_status(App& app, std::string_view text, int64_t duration_ns);
// A message set with set_status is still within its time.
bool status_message_live(const App& app);
// Ends the message held when it is still `text`: one said since stands.
void end_status_message(App& app, std::string_view text);
void refresh_all_views(App& app);
void apply_configured_theme(const Config& config);

// The client's monotonic clock in nanoseconds (the test clock included).
inline int64_t app_now_ns() { return clock_now_ns(); }

// The loop's callbacks: the tick and the dispatch of one pass (always false,
// only Ctrl+C and Ctrl+Q end the loop), and the frame.
bool app_on_event(App& app, const Input_Event& event);
void app_draw(Cell_Buffer& buffer, App& app);
