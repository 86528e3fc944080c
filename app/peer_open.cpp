#include "app/peer_open.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/dispatch.h"
#include "lxmf/wall_clock.h"

void open_node_index_page(App& app, const Hash& node, std::string_view path) {
    page_fetch(app, node, path, Request_Data{}, false);
}

// Stand-ins until the messaging and page features are linked in; each is
// weak, so the feature's own definition takes its place.
__attribute__((weak)) void open_lxmf_peer(App& app, const Hash& peer) {
    input_clear(app.compose_to);
    app.compose_to.text = hash_hex(peer);
    app.compose_to.cursor = static_cast<int64_t>(app.compose_to.text.size());
    set_tab(app, Tab::Conversations);
    app.reply_mode = true;
    set_status(app, "opened LXMF conversation", STATUS_MESSAGE_NS);
}

__attribute__((weak)) void page_fetch(App& app, const Hash& node, std::string_view path,
                                      const Request_Data&, bool) {
    set_tab(app, Tab::Page);
    set_status(app, "finding path for " + hash_hex(node) + std::string(path) + "...",
               STATUS_MESSAGE_NS);
}

__attribute__((weak)) std::string relative_time_ago(double t) {
    if (!(t > 0) || !std::isfinite(t)) return "";
    const double age = wall_clock_seconds() - t;
    char text[32];
    if (age < 60) return "just now";
    if (age < 3600) return std::to_string(static_cast<int64_t>(age / 60)) + "m ago";
    if (age < 86400) return std::to_string(static_cast<int64_t>(age / 3600)) + "h ago";
    if (age < 172800) return "yesterday";
    if (age < 604800) return std::to_string(static_cast<int64_t>(age / 86400)) + "d ago";
    if (age < 2592000) return std::to_string(static_cast<int64_t>(age / 604800)) + "w ago";
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm tm{};
    if (gmtime_r(&seconds, &tm) == nullptr) return "";
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return text;
}

__attribute__((weak)) std::string_view clip_text(std::string_view text, int64_t count) {
    if (count <= 0) return {};
    return text.substr(0, static_cast<std::size_t>(std::min<int64_t>(count, text.size())));
}
