/*
 * The Guide tab shows a fixed table of help lines in the body box, with a scroll that keys and the
 * wheel move over it. Every scroll change goes through guide_scroll_to, which clamps to 0 through
 * guide_max_scroll, so app.guide_scroll is always a usable first line once stored. The limit
 * depends on the current screen, through list_page_step, so draw_guide clamps again on each frame
 * before it draws.
 */
#include <algorithm>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/views.h"

namespace {

// The array has exactly GUIDE_LINE_COUNT entries: a longer list fails to compile, and a shorter
// one leaves empty strings at the end that are drawn as blank lines.
const std::string GUIDE_LINES[GUIDE_LINE_COUNT] = {
    "Qel TUI",
    "",
    "Tabs 1-8  ? help  Ctrl+F search  Ctrl+R announce  Ctrl+Q quit",
    "Ctrl+R    announce now",
    "Ctrl+Q    quit",
    "",
    "Search (Ctrl+F or / outside Network and Conversations)",
    "Type to filter   Up/Down select   Enter open   Esc close",
    "Sources: conversations + message text, peers, served pages",
    "and files under data_dir, plus downloaded pages",
    "",
    "Network",
    "l/n/p     LXMF / NomadNet / Propagation views",
    "/         search peers",
    "Enter     Nomad page, compose to LXMF, set propagation node, or enter hash",
    "u         sync with selected propagation node",
    "i         identify to NomadNet node (needs active link)",
    "Peers hot-capped; overflow in peers.msgpack",
    "",
    "Interfaces",
    "Up/Down scroll interface cards",
    "[ ]       scroll path table (destination, via, hops, iface, age, expiry)",
    "",
    "Propagation dashboard",
    "Active node at top; known nodes with hash, hops, last sync, state, queue",
    "Enter     set selected node as active or enter a 32-hex hash",
    "u         sync now with the active propagation node",
    "",
    "Compose",
    "Tab       cycle to / method / message",
    "m or Left/Right on method   Direct / Opportunistic / Propagate",
    "Enter     send with current method",
    "",
    "Page (micron viewer)",
    "g         open page URL (hash:/path or /path)",
    "s         toggle rendered / raw source",
    "d         download page to download_dir as *.mu",
    "e         edit local page (source over live preview)",
    "N         create a new page under data_dir/pages",
    "i         identify then reload page",
    "c         page cache view (Enter opens offline copy)",
    "Tab       cycle links/fields   Enter open/toggle",
    "Space     toggle checkbox/radio   type to edit text",
    "[ ]       scroll   PgUp/PgDn scroll   Esc back to Network",
    "Links: /page/...  /file/...  hash:/page/...  lxmf://hash",
    "Forms: <flags|name|value`data>  submit via [label`url`fields]",
    "Dynamic: /page/x.mu`var=1|field.user=alice  or `user|*",
    "Dangerous schemes blocked. External http shown only.",
    "Editor: type to edit   Enter split line   Bksp/Del join lines",
    "Up/Down move   PgUp/PgDn scroll   Tab focus preview   Ctrl+S save",
    "Esc leaves edit mode. Only local pages (no remote node) can be edited.",
    "",
    "Conversations",
    "r         rename contact   Enter reply   / search   u sync",
    ", / .     select message to reply to (threads via LXMF field 0x08)",
    "Up/Down list (opens latest)   click select   PgUp/PgDn messages",
    "State: ... sending   > sent   >> delivered   ! failed",
    "Names: custom > announce > hash   sorted by last activity",
    "",
    "Server",
    "8/S       switch to Server tab",
    "r         rescan data_dir/pages and data_dir/files",
    "x         delete selected served file/page",
    "Up/Down   select   details on the right",
    "",
    "Config ~/.config/qel-tui/config",
    "obfuscate_hops = yes writes RNS local_hops_delta (off by default)",
    "try_propagation_on_send_fail = yes|no",
    "send_method = direct|opportunistic|propagated",
    "propagation_node = <32 hex>",
    "download_dir under [client] (default ~/.config/qel-tui/downloads)",
    "theme = field|slate|amber|mono under [ui]",
    "Conversations under ~/.config/qel-tui/conversations/",
    "Peers directory peers.msgpack (survives reboot)",
    "Default display name: Anonymous",
    "",
    "Pages are display-only (no exec). Size capped.",
    "/file/ downloads go to download_dir with footer progress.",
    "Fetched pages/files cache under download_dir as cache_* files",
    "with a cache.index (128 files / 32MB cap, oldest evicted).",
    "Failed fetches and nodeless /path URLs fall back to the cache.",
    "Click Your LXMF Address in Config to copy.",
    "",
    "Hosting pages and files",
    "Run `qel-listen --server` to serve data_dir/pages/ and data_dir/files/",
    "Pages are served at hash:/page/name.mu  files at hash:/file/name",
    "A default pages/index.mu is created on first start",
    "Other NomadNet clients can browse and download from your node",
};

} // namespace

// Read-only view of all GUIDE_LINE_COUNT lines, in the order they are drawn.
std::span<const std::string> guide_lines() {
    return GUIDE_LINES;
}

// The scroll that shows the last line at the bottom of the box: the Guide
// ends there, as a page does.
static int64_t guide_max_scroll(const App& app) {
    return std::max<int64_t>(0, static_cast<int64_t>(GUIDE_LINE_COUNT) - list_page_step(app));
}

static void guide_scroll_to(App& app, int64_t scroll) {
    app.guide_scroll = std::clamp<int64_t>(scroll, 0, guide_max_scroll(app));
}

void draw_guide(App& app, Cell_Buffer& buffer, Rect body) {
    // The framed box labelled "guide" is drawn first, and the lines go into the inner rectangle it
    // returns.
    const Rect inner = draw_body_box(app, buffer, body, "guide");
    // A taller terminal after a resize fills the box again.
    guide_scroll_to(app, app.guide_scroll);
    // Lines are drawn from app.guide_scroll, and only as many as the inner box holds.
    draw_lines(buffer, inner, GUIDE_LINES, app.guide_scroll);
}

void guide_keys(App& app, const Input_Event& event) {
    // The page step is read once, before the switch, so both Page_Up and Page_Down move by the
    // same amount on this screen.
    const int64_t step = list_page_step(app);
    switch (event.kind) {
    case Event_Kind::Up: guide_scroll_to(app, app.guide_scroll - 1); break;
    case Event_Kind::Down: guide_scroll_to(app, app.guide_scroll + 1); break;
    // Overshoot is clamped, not wrapped: at scroll 5 with a step of 20, Page_Up asks for -15 and
    // lands on 0.
    case Event_Kind::Page_Up: guide_scroll_to(app, app.guide_scroll - step); break;
    case Event_Kind::Page_Down: guide_scroll_to(app, app.guide_scroll + step); break;
    case Event_Kind::Home: guide_scroll_to(app, 0); break;
    case Event_Kind::End: guide_scroll_to(app, guide_max_scroll(app)); break;
    // Any other event leaves the scroll as it was.
    default: break;
    }
}

// The step is signed, so negative values scroll up; any size is clamped like a key press.
void guide_wheel(App& app, int64_t step) {
    guide_scroll_to(app, app.guide_scroll + step);
}
