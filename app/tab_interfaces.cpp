// The Interfaces tab: one card per interface, and the path table below them
// when the window is tall enough.
#include <algorithm>
#include <string>

#include "app/frame.h"
#include "app/ifaces_tab.h"
#include "app/message_text.h"
#include "app/pad_text.h"
#include "app/views.h"
#include "ui/layout_rules.h"
#include "ui/theme.h"

namespace {

// Rows between the tops of two cards: four of card and a blank one.
constexpr int64_t CARD_PITCH = 5;

} // namespace

// The state word prefers online over enabled, so an online, disabled interface still reads "up".
// It is padded by pad_columns to 7, the length of "enabled", and the on:/en: flags repeat both
// booleans.
std::string iface_card_line(const Iface_View& view) {
    const std::string_view state = view.online ? "up" : view.enabled ? "enabled" : "down";
    return pad_columns(state, 7) + " on:" + (view.online ? "yes" : "no") +
           " en:" + (view.enabled ? "yes" : "no") + "  rx " + format_bytes(view.rx_bytes) + " (" +
           std::to_string(view.rx_packets) + "p)  tx " + format_bytes(view.tx_bytes) + " (" +
           std::to_string(view.tx_packets) + "p)";
}

void draw_interfaces(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    draw_box(buffer, body, "interfaces", true);
    const Rect inner = rect_inset(body, 1);
    int64_t path_height = 0;
    // The path table appears only when the inner box has at least 12 rows. It then takes about
    // half of them while the cards keep at least 6. For example, inner.h 12 gives 6 and 6, and
    // inner.h 13 gives 6 table rows and 7 card rows.
    if (inner.h >= 12) path_height = std::min(std::max<int64_t>(inner.h / 2, 5), inner.h - 6);
    Rect cards = inner;
    Rect paths{};
    if (path_height > 0) {
        // The cards get the top inner.h - path_height rows and the table gets the rest.
        const Rect_Split split = rect_split_top(inner, inner.h - path_height);
        cards = split.part;
        paths = split.rest;
    }
    // The regions of this frame are recorded on app. With no table, detail_rect stays the empty
    // Rect{}.
    app.list_rect = cards;
    app.detail_rect = paths;
    draw_iface_cards(app, buffer, cards);
    // Without a table, a hint is drawn on the last row of the inner box instead.
    if (path_height > 0)
        draw_path_table(app, buffer, paths);
    else
        draw_text(buffer, inner.x + 1, inner.y + inner.h - 1, "[/] path table needs taller window",
                  theme.muted, theme.bg, ATTR_NONE);
}

void draw_iface_cards(App& app, Cell_Buffer& buffer, Rect rect) {
    const Theme& theme = theme_current();
    if (app.iface_cache.empty()) {
        draw_text(buffer, rect.x + 1, rect.y, "No interfaces yet", theme.muted, theme.bg,
                  ATTR_NONE);
        return;
    }
    const int64_t count = static_cast<int64_t>(app.iface_cache.size());
    const int64_t visible = card_count_for_height(rect.h);
    // iface_scroll is clamped here on every paint, because interfaces_keys lets Down and Page_Down
    // raise it without limit. For example, with 7 interfaces, 3 visible and scroll 10, the upper
    // bound is 4, so cards 4 to 6 are drawn and the footer reads "5-7 / 7".
    app.iface_scroll = std::min(app.iface_scroll, std::max<int64_t>(count - visible, 0));
    // This catches a negative scroll, since the bound above is never below 0.
    app.iface_scroll = std::max<int64_t>(app.iface_scroll, 0);
    const int64_t end = std::min(count, app.iface_scroll + visible);
    int64_t top = rect.y;
    for (int64_t i = app.iface_scroll; i < end; ++i) {
        // This stops before a card whose four rows would pass the bottom of rect, even if
        // card_count_for_height allowed more.
        if (top + 4 > rect.y + rect.h) break;
        const Iface_View& view = app.iface_cache[static_cast<std::size_t>(i)];
        draw_box(buffer, Rect{rect.x, top, rect.w, 4}, view.label, view.online);
        draw_text(buffer, rect.x + 2, top + 1, clip_text(view.name, rect.w - 4),
                  view.online ? theme.ok : theme.muted, theme.bg, ATTR_NONE);
        draw_text(buffer, rect.x + 2, top + 2, clip_text(iface_card_line(view), rect.w - 4),
                  theme.fg, theme.bg, ATTR_NONE);
        // The pitch is 5: four rows of card and one blank row before the next.
        top += CARD_PITCH;
    }
    // A position footer appears only when some cards are scrolled out of view.
    if (count > visible)
        draw_text(buffer, rect.x + 1, rect.y + rect.h - 1,
                  std::to_string(app.iface_scroll + 1) + "-" + std::to_string(end) + " / " +
                      std::to_string(count),
                  theme.muted, theme.bg, ATTR_NONE);
}

void draw_path_table(App& app, Cell_Buffer& buffer, Rect rect) {
    const Theme& theme = theme_current();
    const int64_t count = static_cast<int64_t>(app.path_views.size());
    draw_box(buffer, rect,
             app.path_table_ok ? "path table (" + std::to_string(count) + ")" : "path table",
             true);
    const Rect inner = rect_inset(rect, 1);
    const int64_t cut = inner.w - 2;
    if (!app.path_table_ok || count == 0) {
        draw_text(buffer, inner.x + 1, inner.y,
                  app.path_table_ok ? "No known paths" : "Path table unavailable", theme.muted,
                  theme.bg, ATTR_NONE);
        return;
    }
    draw_text(buffer, inner.x + 1, inner.y,
              clip_text("destination                      via              h  iface       age",
                        cut),
              theme.muted, theme.bg, ATTR_NONE);
    int64_t rows = inner.h - 1;
    if (count > inner.h - 1) rows -= 1;
    if (rows <= 0) return;
    app.path_scroll = std::min(std::max<int64_t>(app.path_scroll, 0), std::max<int64_t>(count - rows, 0));
    const int64_t end = std::min(count, app.path_scroll + rows);
    for (int64_t i = app.path_scroll; i < end; ++i)
        draw_text(buffer, inner.x + 1, inner.y + 1 + (i - app.path_scroll),
                  clip_text(path_table_line(app.path_views[static_cast<std::size_t>(i)]), cut),
                  theme.fg, theme.bg, ATTR_NONE);
    if (count > rows)
        draw_text(buffer, inner.x + 1, inner.y + inner.h - 1,
                  clip_text(std::to_string(app.path_scroll + 1) + "-" + std::to_string(end) +
                                " / " + std::to_string(count) + "  [/] scroll",
                            cut),
                  theme.muted, theme.bg, ATTR_NONE);
}

void interfaces_keys(App& app, const Input_Event& event) {
    switch (event.kind) {
    // Up and Page_Up stop at 0 here. The downward moves are bounded later by draw_iface_cards
    // against the card count and height.
    case Event_Kind::Up: app.iface_scroll = std::max<int64_t>(0, app.iface_scroll - 1); break;
    case Event_Kind::Down: app.iface_scroll += 1; break;
    case Event_Kind::Page_Up: app.iface_scroll = std::max<int64_t>(0, app.iface_scroll - 3); break;
    case Event_Kind::Page_Down: app.iface_scroll += 3; break;
    default: break;
    }
}
