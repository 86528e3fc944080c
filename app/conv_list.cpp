#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/list_filter.h"
#include "app/message_text.h"
#include "app/messaging.h"
#include "app/views.h"
#include "lxmf/wall_clock.h"
#include "store/conversation_file.h"
#include "store/display_label.h"
#include "ui/text_width.h"

namespace {

int64_t first_row_of(const App& app, int64_t index) {
    const auto at = std::find(app.conv_rows.begin(), app.conv_rows.end(), index);
    if (at == app.conv_rows.end()) return -1;
    return at - app.conv_rows.begin();
}

// Rows of message `i` in the message pane, its body counted no further than
// `max_lines` lines.
int64_t rows_of(const App& app, const Conversation& c, int64_t i, int64_t max_lines) {
    return message_rows(c.messages[static_cast<std::size_t>(i)], app.detail_rect.w, max_lines,
                        &app.message_layouts);
}

// The first message from which `last` still fits whole in the message pane:
// `last` itself when even it does not.
int64_t first_of_page_ending_at(const App& app, const Conversation& c, int64_t last) {
    const int64_t h = app.detail_rect.h;
    int64_t rows = 0;
    int64_t first = last;
    for (int64_t i = last; i >= 0; --i) {
        rows = sat_add(rows, rows_of(app, c, i, std::max<int64_t>(h, 1)));
        if (rows > h) break;
        first = i;
    }
    return first;
}

// Rows of message `i` that do not fit the pane: how far it scrolls by rows
// when it is the first one shown. Lays out no more than `max_lines` lines.
int64_t message_overflow(const App& app, const Conversation& c, int64_t i, int64_t max_lines) {
    const int64_t h = std::max<int64_t>(app.detail_rect.h, 1);
    // The empty row after a message is not part of it.
    const int64_t rows = rows_of(app, c, i, std::max<int64_t>(max_lines, 1));
    return std::max<int64_t>(rows - 1 - h, 0);
}

// Rows from row `row` of message `i` to the top of the next one, for a row
// at or past its last pageful's (where paging leaves it).
int64_t rows_to_next(const App& app, const Conversation& c, int64_t i, int64_t row) {
    const int64_t h = std::max<int64_t>(app.detail_rect.h, 1);
    return rows_of(app, c, i, sat_add(row, h)) - row;
}

// Rows of the messages from `first` down to the newest one's last line (the
// empty row after it is never shown), counted no further than `limit`: a
// few messages are laid out, however long the history.
int64_t rows_from(const App& app, const Conversation& c, int64_t first, int64_t limit) {
    const int64_t n = static_cast<int64_t>(c.messages.size());
    int64_t total = 0;
    for (int64_t k = first; k < n && total < limit; ++k)
        total += rows_of(app, c, k, limit - total) - (k == n - 1 ? 1 : 0);
    return total;
}

// The scroll that fills the pane from the newest message up: its last line
// on the pane's last row and, above it, as many rows of the messages before
// it as fit, the last rows of one taller than what is left included; the
// top when they all fit.
std::pair<int64_t, int64_t> newest_pageful(const App& app, const Conversation& c) {
    const int64_t last = static_cast<int64_t>(c.messages.size()) - 1;
    const int64_t h = std::max<int64_t>(app.detail_rect.h, 1);
    int64_t room = h;
    for (int64_t i = last; i >= 0; --i) {
        // The newest message's empty row falls below the pane.
        const int64_t hidden = i == last ? 1 : 0;
        const int64_t rows = rows_of(app, c, i, h) - hidden;
        // Counted whole only for the message the pane's top falls in.
        if (rows >= room) return {i, rows_of(app, c, i, int64_t{1} << 30) - hidden - room};
        room -= rows;
    }
    return {0, 0};
}

// Whether the scroll is where the pane last showed its end.
bool pinned_to_end(const App& app) {
    return app.message_end_scroll >= 0 && app.message_scroll == app.message_end_scroll &&
           app.message_row_scroll == app.message_end_row;
}

// Notes the scroll as the pane's end, or that the pane is not at its end.
void pin_to_end(App& app, bool at_end) {
    app.message_end_scroll = at_end ? app.message_scroll : -1;
    app.message_end_row = app.message_row_scroll;
}

// The newest pageful, or with no pane drawn yet (the start) the newest
// message's last row, which the first draw takes back to it.
std::pair<int64_t, int64_t> last_message_scroll(const App& app, const Conversation& c) {
    if (app.detail_rect.h <= 0)
        return {static_cast<int64_t>(c.messages.size()) - 1, std::numeric_limits<int64_t>::max()};
    return newest_pageful(app, c);
}

// A label is cut where the row would run past `width` columns (0: no cut),
// so the unread count and the age stay whole; it keeps at least 8 columns.
std::string row_text(const Conversation& c, std::string_view label, const std::string& age,
                     int64_t width) {
    const std::string count = c.unread > 0 ? " (" + std::to_string(c.unread) + ")" : "";
    const std::string after = count + (age.empty() ? "" : "  " + age);
    // The list's selection mark and the unread mark.
    const int64_t room = width - 4 - static_cast<int64_t>(after.size());
    if (width > 0 && text_width(label) > room)
        label = text_truncate_to_width(label, std::max<int64_t>(room, 8));
    std::string text = c.unread > 0 ? "* " : "  ";
    text += label;
    text += after;
    return text;
}

// The directory's names by peer hash, looked up by binary search: the list
// names thousands of conversations against hundreds of peers.
struct Name_Index {
    std::vector<std::pair<Hash, const std::string*>> entries;

    explicit Name_Index(const Directory& directory) {
        for (const Peer_Entry& e : directory.entries)
            if (!e.name.empty()) entries.emplace_back(e.hash, &e.name);
        // Stable: the first entry of a hash is the one a label names.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::string_view name(const Hash& hash) const {
        const auto at =
            std::lower_bound(entries.begin(), entries.end(), hash,
                             [](const auto& entry, const Hash& h) { return entry.first < h; });
        if (at == entries.end() || at->first != hash) return {};
        return *at->second;
    }
};

// A position noted in the conversation shown, moved to where its message is
// now when a merge has put messages before others since.
int64_t followed_position(const App& app, const Conversation& c, int64_t position,
                          uint64_t serial) {
    if (serial == 0 || c.peer_hash != app.message_places_peer ||
        c.reorders == app.message_places_reorders)
        return position;
    const int64_t now = conversation_message_position(c, serial);
    return now >= 0 ? now : position;
}

// A chosen message belongs to the conversation it was chosen in: once
// another one is shown (by a filter, a rename, a click, the wheel, a key),
// none of its messages is chosen. No peer noted yet judges nothing.
bool chosen_elsewhere(const App& app, const Conversation* shown) {
    return shown == nullptr ||
           (app.message_places_peer != Hash{} && shown->peer_hash != app.message_places_peer);
}

// The chosen message of the conversation shown, followed across merges; -1
// for none (the newest).
int64_t chosen_message(const App& app, const Conversation& shown) {
    if (chosen_elsewhere(app, &shown)) return -1;
    return followed_position(app, shown, app.selected_message, app.selected_message_serial);
}

// Marks the peer's conversation read; a change is saved and shown.
void mark_read(App& app, const Hash& peer) {
    if (!conversations_mark_read(app.conversations, peer)) return;
    conversations_save_peer(app.conversations, app.config, peer);
    refresh_conv_list(app);
    select_conversation_row(app, peer);
}

// A selection names its peer as Compose's recipient, unless Compose holds a
// draft: words typed for one peer never go to another unseen.
void offer_compose_address(App& app, const Hash& peer) {
    if (!input_text(app.compose_message).empty()) return;
    input_set_text(app.compose_to, hash_hex(peer));
}

} // namespace

std::string peer_label(const App& app, const Hash& peer) {
    const int64_t index = conversations_find(app.conversations, peer);
    const std::string label =
        index >= 0 ? conversation_label(app.directory,
                                        app.conversations.items[static_cast<std::size_t>(index)])
                   : directory_label(app.directory, peer);
    return sanitize_display_label(label);
}

double conversation_last_time(const Conversation& conversation) {
    if (conversation.messages.empty()) return 0;
    const Stored_Message& last = conversation.messages.back();
    const double t = last.timestamp;
    if (!message_time_usable(t)) return 0;
    // A sender's clock far ahead would keep its conversation first for good.
    if (last.received > 0 && t > last.received + FUTURE_TIME_SLACK) return last.received;
    return t;
}

bool conv_order_less(const Conv_Order_Key& a, const Conv_Order_Key& b) {
    if (a.last_time != b.last_time) return a.last_time > b.last_time;
    return a.index < b.index;
}

const Conversation* selected_conversation(const App& app) {
    const int64_t index = selected_conversation_index(app);
    if (index < 0) return nullptr;
    return &app.conversations.items[static_cast<std::size_t>(index)];
}

int64_t selected_conversation_index(const App& app) {
    const int64_t row = app.conv_list.selected;
    if (row < 0 || row >= static_cast<int64_t>(app.conv_rows.size())) return -1;
    const int64_t index = app.conv_rows[static_cast<std::size_t>(row)];
    if (index < 0 || index >= static_cast<int64_t>(app.conversations.items.size())) return -1;
    return index;
}

void refresh_conv_list(App& app) {
    const int64_t old_selected = app.conv_list.selected;
    const int64_t old_scroll = app.conv_list.scroll;
    std::optional<Hash> kept;
    if (const Conversation* c = selected_conversation(app)) kept = c->peer_hash;

    list_clear(app.conv_list);
    app.conv_rows.clear();
    const std::string filter = list_filter_text(app.conv_filter_input);

    const auto& items = app.conversations.items;
    std::vector<Conv_Order_Key> keys(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys[i] = Conv_Order_Key{static_cast<int64_t>(i), conversation_last_time(items[i])};
    std::sort(keys.begin(), keys.end(), conv_order_less);

    const Name_Index names(app.directory);
    const double now = wall_clock_seconds();
    for (const Conv_Order_Key& key : keys) {
        const Conversation& c = items[static_cast<std::size_t>(key.index)];
        const std::string label =
            sanitize_display_label(conversation_label_named(c, names.name(c.peer_hash)));
        if (!filter.empty() && lower_runes(label).find(filter) == std::string::npos &&
            hash_hex(c.peer_hash).find(filter) == std::string::npos)
            continue;
        list_push(app.conv_list, row_text(c, label, relative_time_ago_at(key.last_time, now),
                                          app.conv_list_width));
        app.conv_rows.push_back(key.index);
    }
    // An empty list keeps the old numbers; every reader checks them.
    if (app.conv_rows.empty()) {
        conv_follow_message_places(app);
        return;
    }

    const int64_t n = static_cast<int64_t>(app.conv_rows.size());
    int64_t row = -1;
    if (kept) row = first_row_of(app, conversations_find(app.conversations, *kept));
    app.conv_list.selected = row >= 0 ? row : std::clamp<int64_t>(old_selected, 0, n - 1);
    app.conv_list.scroll = std::clamp<int64_t>(old_scroll, 0, n - 1);
    list_ensure_visible(app.conv_list, body_list_rows(app));
    // Another conversation in the selected place has no message chosen.
    conv_follow_message_places(app);
}

void select_conversation_row(App& app, const Hash& peer) {
    const int64_t index = conversations_find(app.conversations, peer);
    if (index < 0) return;
    const int64_t row = first_row_of(app, index);
    if (row >= 0) app.conv_list.selected = row;
}

void conv_scroll_to_latest(App& app) {
    const Conversation* c = selected_conversation(app);
    if (c == nullptr) {
        app.message_scroll = 0;
        app.message_row_scroll = 0;
        return;
    }
    const int64_t n = static_cast<int64_t>(c->messages.size());
    conv_scroll_to_end(app);
    app.selected_message = -1;
    // While a reply line is open its ">" stays on the message it answers.
    if (app.reply_mode && app.reply_to_set) {
        for (int64_t i = 0; i < n; ++i)
            if (c->messages[static_cast<std::size_t>(i)].id == app.reply_to)
                app.selected_message = i;
    }
    conv_note_message_places(app);
}

void conv_scroll_to_end(App& app) {
    const Conversation* c = selected_conversation(app);
    app.message_row_scroll = 0;
    app.message_scroll = 0;
    if (c != nullptr && !c->messages.empty())
        std::tie(app.message_scroll, app.message_row_scroll) = last_message_scroll(app, *c);
    pin_to_end(app, true);
    conv_note_message_places(app);
}

void conv_scroll_by(App& app, int64_t steps) {
    const Conversation* c = selected_conversation(app);
    if (c == nullptr || c->messages.empty()) {
        // Nothing to show: only the way back to the top is kept.
        app.message_scroll =
            steps < 0 ? std::max<int64_t>(0, sat_add(app.message_scroll, steps)) : 0;
        app.message_row_scroll = 0;
        return;
    }
    conv_clamp_message_scroll(app);
    const int64_t n = static_cast<int64_t>(c->messages.size());
    const int64_t h = std::max<int64_t>(app.detail_rect.h, 1);
    int64_t i = app.message_scroll;
    int64_t row = app.message_row_scroll;
    // Each step is one message, or one row inside a message taller than the
    // pane; a step past the newest pageful is taken back below.
    while (steps > 0) {
        // Near the newest the row may be past the last pageful's already.
        const int64_t room = std::max<int64_t>(
            message_overflow(app, *c, i, sat_add(sat_add(row, steps), h)) - row, 0);
        if (room >= steps || i == n - 1) {
            row += std::min(room, steps);
            break;
        }
        steps -= room + 1;
        ++i;
        row = 0;
    }
    while (steps < 0 && (i > 0 || row > 0)) {
        if (row >= -steps) {
            row += steps;
            break;
        }
        if (i == 0) {
            row = 0;
            break;
        }
        steps += row + 1;
        --i;
        row = message_overflow(app, *c, i, int64_t{1} << 30);
    }
    app.message_scroll = i;
    app.message_row_scroll = row;
    conv_clamp_message_scroll(app);
}

void conv_page_message_scroll(App& app, bool down) {
    const Conversation* c = selected_conversation(app);
    const int64_t h = app.detail_rect.h > 0 ? app.detail_rect.h : list_page_step(app);
    if (c == nullptr || c->messages.empty()) {
        app.message_scroll = down ? 0 : std::max<int64_t>(0, app.message_scroll - h);
        app.message_row_scroll = 0;
        return;
    }
    conv_clamp_message_scroll(app);
    const int64_t last = static_cast<int64_t>(c->messages.size()) - 1;
    int64_t i = app.message_scroll;
    int64_t row = app.message_row_scroll;
    // Up to a pane of rows, so paging skips none; a message too tall to be
    // passed whole is stopped in, and one step is always taken.
    int64_t budget = h;
    bool moved = false;
    while (budget > 0) {
        if (down) {
            const int64_t room =
                std::max<int64_t>(message_overflow(app, *c, i, sat_add(row, 2 * h)) - row, 0);
            if (room >= budget) {
                row += budget;
                break;
            }
            budget -= room;
            moved = moved || room > 0;
            row += room;
            if (i == last) break;
            const int64_t gap = rows_to_next(app, *c, i, row);
            if (gap > budget && moved) break;
            budget -= gap;
            ++i;
            row = 0;
        } else {
            if (row >= budget) {
                row -= budget;
                break;
            }
            budget -= row;
            moved = moved || row > 0;
            row = 0;
            if (i == 0) break;
            // From the previous message's last pageful: the whole message
            // when it fits the pane, else the pane and the empty row.
            const int64_t gap = std::min(rows_to_next(app, *c, i - 1, 0), h + 1);
            if (gap > budget && moved) break;
            budget -= gap;
            --i;
            row = message_overflow(app, *c, i, int64_t{1} << 30);
        }
        moved = true;
    }
    app.message_scroll = i;
    app.message_row_scroll = row;
    conv_clamp_message_scroll(app);
}

void conv_clamp_message_scroll(App& app) {
    conv_follow_message_places(app);
    const Conversation* c = selected_conversation(app);
    int64_t i = std::max<int64_t>(app.message_scroll, 0);
    int64_t row = std::max<int64_t>(app.message_row_scroll, 0);
    if (c == nullptr || c->messages.empty()) {
        app.message_scroll = i;
        app.message_row_scroll = 0;
        conv_note_message_places(app);
        return;
    }
    const int64_t n = static_cast<int64_t>(c->messages.size());
    const int64_t h = std::max<int64_t>(app.detail_rect.h, 1);
    // A pane at its end stays there whatever changed its size (a reply box, a
    // filter, a resize); one past its newest pageful (a taller pane, the
    // newest message gone) goes back to it. Counted only as far as a pane of
    // rows below the scroll.
    bool at_end = pinned_to_end(app) || i >= n;
    bool past = at_end;
    if (!at_end) {
        const int64_t rows = rows_of(app, *c, i, sat_add(row, h));
        // A row past its message (a wider pane has fewer) is its last one.
        row = std::min(row, rows - 1);
        const int64_t below = rows - row - (i == n - 1 ? 1 : 0);
        const int64_t shown =
            below <= h ? below + rows_from(app, *c, i + 1, h - below + 1) : sat_add(h, 1);
        past = shown < h;
        // A message chosen before the newest keeps the pane by its top, so
        // that it stays in view as the pane shrinks.
        const bool chosen_before_newest =
            app.selected_message >= 0 && app.selected_message < n - 1;
        at_end = shown <= h && !chosen_before_newest;
    }
    if (at_end || past) std::tie(i, row) = newest_pageful(app, *c);
    app.message_scroll = i;
    app.message_row_scroll = row;
    pin_to_end(app, at_end);
    conv_note_message_places(app);
}

void conv_follow_message_places(App& app) {
    if (const Conversation* c = selected_conversation(app)) {
        const bool pinned = pinned_to_end(app);
        app.message_scroll =
            followed_position(app, *c, app.message_scroll, app.message_scroll_serial);
        if (pinned) pin_to_end(app, true);
        app.selected_message = chosen_message(app, *c);
    }
    conv_note_message_places(app);
}

void conv_note_message_places(App& app) {
    const Conversation* c = selected_conversation(app);
    if (chosen_elsewhere(app, c)) app.selected_message = -1;
    if (c == nullptr) {
        app.message_places_peer = Hash{};
        app.message_scroll_serial = app.selected_message_serial = 0;
        return;
    }
    const auto serial_at = [c](int64_t i) {
        return i >= 0 && static_cast<uint64_t>(i) < c->messages.size()
                   ? c->messages[static_cast<std::size_t>(i)].serial
                   : 0;
    };
    app.message_places_peer = c->peer_hash;
    app.message_places_reorders = c->reorders;
    app.message_scroll_serial = serial_at(app.message_scroll);
    app.selected_message_serial = serial_at(app.selected_message);
}

void select_conversation(App& app, const Hash& peer) {
    const int64_t index = conversations_find(app.conversations, peer);
    if (index < 0) return;
    int64_t row = first_row_of(app, index);
    if (row < 0) {
        refresh_conv_list(app);
        row = first_row_of(app, index);
        if (row < 0) return;
    }
    app.conv_list.selected = row;
    list_ensure_visible(app.conv_list, body_list_rows(app));
    conv_scroll_to_latest(app);
    mark_read(app, peer);
    offer_compose_address(app, peer);
}

void conv_mark_selected_read(App& app) {
    const Conversation* c = selected_conversation(app);
    if (c == nullptr) return;
    const Hash peer = c->peer_hash;
    mark_read(app, peer);
    offer_compose_address(app, peer);
}

void select_message(App& app, int64_t delta) {
    conv_follow_message_places(app);
    const Conversation* c = selected_conversation(app);
    if (c == nullptr || c->messages.empty()) return;
    const int64_t n = static_cast<int64_t>(c->messages.size());
    const int64_t current =
        app.selected_message >= 0 && app.selected_message < n ? app.selected_message : n - 1;
    const int64_t selected = std::clamp<int64_t>(sat_add(current, delta), 0, n - 1);
    app.selected_message = selected;
    // Chosen in their conversation, it is what words given back answer.
    if (c == reply_conversation(app)) app.reply_to_kept = false;
    // The selection shows its header, where its mark is: a message taller
    // than the pane is shown from its top, its rows are then scrolled to.
    int64_t scroll = std::max(app.message_scroll, first_of_page_ending_at(app, *c, selected));
    if (selected <= app.message_scroll) scroll = selected;
    const int64_t row_before = app.message_row_scroll;
    if (scroll != app.message_scroll || selected == app.message_scroll) app.message_row_scroll = 0;
    // A pane that moved, or that shows another than the newest chosen, keeps
    // its top as its size changes, so the chosen message stays in view.
    if (scroll != app.message_scroll || app.message_row_scroll != row_before || selected < n - 1)
        pin_to_end(app, false);
    app.message_scroll = scroll;
    conv_note_message_places(app);
    set_status(app,
               "message " + std::to_string(selected + 1) + "/" + std::to_string(n) +
                   " selected  Enter reply",
               STATUS_MESSAGE_NS);
    mark_dirty(app);
}

bool reply_target_id(const App& app, Digest& out) {
    out = Digest{};
    const Conversation* c = selected_conversation(app);
    if (c == nullptr || c->messages.empty()) return false;
    const int64_t n = static_cast<int64_t>(c->messages.size());
    const int64_t chosen = chosen_message(app, *c);
    const int64_t i = chosen >= 0 && chosen < n ? chosen : n - 1;
    out = c->messages[static_cast<std::size_t>(i)].id;
    return true;
}
