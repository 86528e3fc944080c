#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/page_editor.h"
#include "net/page_job.h"
#include "net/sync_job.h"
#include "ui/layout_rules.h"
#include "ui/text_width.h"
#include "ui/utf8.h"

std::string_view copy_into_fixed(std::span<char> buffer, std::size_t* count,
                                 std::string_view text) {
    // A character cut in two would show as another.
    const std::size_t n = utf8_cut(text, buffer.size());
    // The text may already be a view into this buffer.
    if (n > 0) std::memmove(buffer.data(), text.data(), n);
    if (count != nullptr) *count = n;
    return {buffer.data(), n};
}

std::string format_bytes(uint64_t count) {
    char text[64];
    const double value = static_cast<double>(count);
    if (count < 1024)
        std::snprintf(text, sizeof text, "%lluB", static_cast<unsigned long long>(count));
    else if (count < 1048576)
        std::snprintf(text, sizeof text, "%.1fKiB", value / 1024.0);
    else if (count < 1073741824)
        std::snprintf(text, sizeof text, "%.1fMiB", value / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.2fGiB", value / 1073741824.0);
    return text;
}

std::string title_page_size(const App& app) {
    if (app.page.source_text.empty()) return "";
    return format_bytes(app.page.source_text.size());
}

std::optional<Hash> title_target_hash(const App& app) {
    if (session_page_busy(app.session)) return app.session.page_job.destination;
    if (app.page.has_node) return app.page.node;
    return std::nullopt;
}

std::optional<uint8_t> hops_for_hash(App& app, const Hash& hash) {
    Path_Cache_Entry entry;
    if (path_cache_lookup(app.session.path_cache, hash, session_now_ns(app.session), entry) &&
        entry.hops != 0)
        return entry.hops;
    for (const Peer_Entry& peer : app.directory.entries) {
        if (peer.hash != hash) continue;
        if (peer.hops_known && peer.hops != 0) return peer.hops;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string_view help_line_for_tab(const App& app) {
    switch (app.tab) {
    case Tab::Conversations:
        return "r rename  Enter reply  ,/. msg  / search  u sync  Up/Dn list  PgUp/Dn";
    case Tab::Network: return "l/n/p views  / search  Enter set/open  u sync";
    case Tab::Page: {
        const Page_State& page = app.page;
        if (session_page_busy(app.session)) return "Esc cancel";
        if (page.cache_view_open) return "c/Esc close  Enter open  Up/Dn";
        if (!page.error_text.empty() && page.source_text.empty()) return "g retry  Esc Network";
        if (page.edit_active) return "Ctrl+S save  Tab preview  Esc done";
        if (page.source_text.empty()) return "g URL  c cache  N new  Esc Network";
        if (page_has_local_path(app))
            return "g URL  c cache  e edit  N new  s source  d save  Tab focus";
        return "g URL  c cache  N new  s source  d save  i id  Tab focus";
    }
    case Tab::Interfaces: return "Up/Dn cards  [/] paths";
    case Tab::Compose: return "Tab fields  m method  Enter send";
    case Tab::Config: return "Enter edit/toggle  Up/Dn";
    case Tab::Guide: return "Up/Dn scroll";
    // A client's server is disabled: rescan and delete would be refused.
    case Tab::Server: return app.session.page_server.enabled ? "r rescan  x delete  Up/Dn" : "";
    }
    return "";
}

std::string build_title(App& app) {
    // The page's hops and size describe the Page tab only.
    const bool page_tab = app.tab == Tab::Page;
    const std::optional<Hash> target = page_tab ? title_target_hash(app) : std::nullopt;
    const std::string size = page_tab ? title_page_size(app) : std::string();
    std::string title = "Qel TUI";
    if (target) {
        const std::optional<uint8_t> hops = hops_for_hash(app, *target);
        title += "  ";
        title += hops ? "hops=" + std::to_string(*hops) : std::string("hops=?");
    }
    if (!size.empty()) title += "  " + size;
    const std::string_view hint = help_line_for_tab(app);
    if (!hint.empty()) {
        title += "  ";
        title += hint;
    }
    return title;
}

std::string_view title_beside_status(std::string_view title, int64_t bar_width,
                                     int64_t status_width) {
    // The bar's gap between its two sides, measured from the status's side.
    const int64_t room = status_right_room(bar_width, status_width);
    if (text_width(title) <= room) return title;
    // The title's parts are set apart by two blanks: cut between them.
    for (std::size_t end = title.rfind("  "); end != std::string_view::npos && end > 0;
         end = title.rfind("  ", end - 1)) {
        const std::string_view kept = title.substr(0, end);
        if (text_width(kept) <= room) return kept;
    }
    // A stub of the name says nothing: the status has the bar.
    return {};
}

bool status_shows_message(const App& app) {
    return !session_page_busy(app.session) && status_message_live(app);
}

bool status_claims_room(const App& app) {
    return status_shows_message(app) || way_out_said(app) ||
           session_save_troubles(app.session).count > 0;
}

std::string status_for_bar(const App& app, int64_t bar_width) {
    // The program's name gives way before the held text loses a word.
    if (quit_held_said(app))
        return quit_held_for_width(app.quit_held, status_after_held(app),
                                   status_right_room(bar_width, 0));
    const std::string_view status = app.status_text;
    const std::string_view name = app.title_text.substr(0, app.title_text.find("  "));
    if (text_width(status) <= status_right_room(bar_width, text_width(name)))
        return std::string(status);
    return std::string(status.substr(0, std::min(app.status_said_len, status.size())));
}

namespace {

// What the status line shows when no message is held. A save still failing
// stands in for the session's last text; `said` is how much of the text is
// said whole, the stats after a failing save giving way on a narrow bar.
std::string connection_text(const App& app, const std::string& trouble, std::size_t& said) {
    // The session's last text may name a sender the status named by label.
    const std::string status =
        !trouble.empty()
            ? trouble
            : message_received_text(app, session_status_text_for(app.session, &app.config));
    std::string text;
    if (app.tab == Tab::Page)
        text = !app.online ? "offline" : status.empty() ? "online" : status;
    else if (app.online)
        text = status + "  " + session_stats_line(app.session, app.directory);
    else
        text = status.empty() ? "offline" : status;
    said = !trouble.empty() && text.starts_with(trouble) ? trouble.size() : text.size();
    return text;
}

// A save still failing is said beside what the line shows, on every tick
// until it ends: a message that came in the same moment does not cover it.
// The held message stays the first status_len bytes of the buffer.
void add_save_troubles(App& app, const Save_Troubles& troubles) {
    const bool held = way_out_said(app);
    std::string shown;
    for (std::size_t i = 0; i < troubles.count; ++i) {
        const std::string_view trouble = troubles.texts[i];
        if (app.status_text.find(trouble) != std::string_view::npos) continue;
        if (held && said_among(app.way_out_text, trouble, true)) continue;
        if (shown.empty()) shown = app.status_text;
        // Its start, cut off by the end of the buffer, is said once: whole
        // in its place.
        const std::size_t last = shown.rfind("; ");
        const std::size_t from = last == std::string::npos ? 0 : last + 2;
        if (from < shown.size() && (!held || from > app.way_out_len) &&
            trouble.starts_with(std::string_view(shown).substr(from)))
            shown.resize(from == 0 ? 0 : from - 2);
        shown.append(shown.empty() ? "" : "; ").append(trouble);
    }
    if (shown.empty()) return;
    app.status_text = copy_into_fixed(app.status_buffer, nullptr, shown);
    app.status_said_len = app.status_text.size();
}

// The troubles joined, for the line's own text.
std::string save_troubles_text(const Save_Troubles& troubles) {
    std::string text;
    for (std::size_t i = 0; i < troubles.count; ++i)
        text.append(text.empty() ? "" : "; ").append(troubles.texts[i]);
    return text;
}

void choose_status(App& app, const Save_Troubles& troubles) {
    std::size_t count = 0;
    if (session_page_busy(app.session)) {
        // A held way out stays said before the fetch's progress.
        const std::string progress = way_out_said(app)
                                         ? held_then(app, session_status_line(app.session))
                                         : session_status_line(app.session);
        app.status_text = copy_into_fixed(app.status_buffer, &count, progress);
        app.status_len = static_cast<int64_t>(count);
        app.status_said_len = count;
        return;
    }
    // A message stays its time on every tab, the Page tab too: "bad path" or
    // "downloaded ..." said there must be readable.
    if (status_message_live(app)) {
        app.status_text =
            std::string_view(app.status_buffer.data(), static_cast<std::size_t>(app.status_len));
        app.status_said_len = app.status_text.size();
        return;
    }
    // The message is over: the connection text is chosen afresh every tick,
    // also after leaving the Page tab before the old message's deadline.
    app.status_len = 0;
    app.status_deadline = 0;
    std::size_t said = 0;
    app.status_text = copy_into_fixed(app.status_buffer, &count,
                                      connection_text(app, save_troubles_text(troubles), said));
    app.status_len = static_cast<int64_t>(count);
    app.status_said_len = std::min(said, count);
}

void choose_title_and_status(App& app) {
    app.title_text = copy_into_fixed(app.title_buffer, nullptr, build_title(app));
    const Save_Troubles troubles = session_save_troubles(app.session);
    choose_status(app, troubles);
    add_save_troubles(app, troubles);
}

} // namespace

void update_title_and_status(App& app) {
    // A change of either text is drawn at once, also on an idle tick (a
    // message whose time is up, a hint that follows a new state).
    const std::string old_title(app.title_text);
    const std::string old_status(app.status_text);
    choose_title_and_status(app);
    if (app.title_text != old_title || app.status_text != old_status) mark_dirty(app);
}
