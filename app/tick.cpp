#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/messaging.h"
#include "app/views.h"
#include "net/page_job.h"
#include "net/save_trouble.h"
#include "net/send_job.h"
#include "store/conversation_watch.h"

// The session names a message's sender by hash ("from <hex>"); the status
// names it as the conversation list does, by its label.
namespace {

constexpr std::string_view RECEIVED_PREFIX = "from ";

// The sender a received message's text names ("from <32 hex>").
std::optional<Hash> received_sender(std::string_view text) {
    Hash sender;
    if (!text.starts_with(RECEIVED_PREFIX) ||
        !hex_to_hash(text.substr(RECEIVED_PREFIX.size()), sender))
        return std::nullopt;
    return sender;
}

} // namespace

namespace {

std::string received_from_text(const App& app, const Hash& sender) {
    return std::string(RECEIVED_PREFIX) + peer_label(app, sender);
}

// A message stored for the user: the list shows it, and the open
// conversation follows it unless it came to another one, which leaves the
// one being read where it is, its chosen message too.
void show_received(App& app, std::optional<Hash> sender) {
    const Conversation* shown = selected_conversation(app);
    const std::optional<Hash> read = shown ? std::optional(shown->peer_hash) : std::nullopt;
    refresh_conv_list(app);
    if (!read || !sender || *read == *sender) conv_scroll_to_latest(app);
    mark_dirty(app);
}

} // namespace

std::string message_received_text(const App& app, std::string_view text) {
    const std::optional<Hash> from = received_sender(text);
    if (!from) return std::string(text);
    return received_from_text(app, *from);
}

namespace {

// What the events of one drain said. An outcome or a notice takes the place
// of the one before it, as it always has; an error or its end (a save that
// failed, then wrote) is said once only, so it stays beside what comes in
// the same moment (the "sent" of the send whose save failed), and beside
// those of its kind said in an earlier tick while they are still shown (a
// save's end still takes the place of the failure it ends). Each is said once
// however often it comes.
struct Drain_Said {
    std::string latest;
    std::string kept;
    int64_t kept_kind = 0;
    // What the message still shown says once, for the first of its kind said
    // here to join.
    std::string earlier;
    int64_t earlier_kind = 0;
};

bool said_once(int64_t kind) {
    return kind == Event_Error || kind == Event_Saved;
}

void join_said(std::string& joined, std::string_view text) {
    if (!said_among(joined, text)) joined.append(joined.empty() ? "" : "; ").append(text);
}

// What the message still shown says once, when it is still that message.
void take_said_once_shown(const App& app, Drain_Said& said) {
    if (app.status_once.empty() || !status_message_live(app)) return;
    const std::string_view held(app.status_buffer.data(), static_cast<std::size_t>(app.status_len));
    if (!held.ends_with(app.status_once)) return;
    said.earlier = app.status_once;
    said.earlier_kind = app.status_once_kind;
}

// A save still failing is said beside whatever the line shows until it
// writes: read after a message of an earlier tick (the "sent" of the send
// whose outcome it could not write), it joins that message, not replaces it.
bool joins_message_shown(const App& app, const Drain_Said& said, std::string_view text,
                         int64_t kind) {
    if (kind != Event_Error || !said.latest.empty() || !said.kept.empty()) return false;
    // A held way out alone is no message of its own.
    if (!status_message_live(app) ||
        (way_out_said(app) && static_cast<std::size_t>(app.status_len) <= app.way_out_len))
        return false;
    const Save_Troubles troubles = session_save_troubles(app.session);
    for (std::size_t i = 0; i < troubles.count; ++i)
        if (troubles.texts[i] == text) return true;
    return false;
}

// `kind`: the event's, for a text said once; 0 for the others.
void say(App& app, Drain_Said& said, std::string_view text, int64_t kind = 0) {
    // A failure the held quit already names is not said twice.
    if (kind != 0 && way_out_said(app) && said_among(app.way_out_text, text, true)) return;
    if (joins_message_shown(app, said, text, kind)) return;
    if (kind == 0) {
        said.latest = text;
    } else {
        if (said.kept.empty() && said.earlier_kind == kind) {
            said.kept = std::move(said.earlier);
            said.kept_kind = kind;
        }
        join_said(said.kept, text);
        said.kept_kind = said.kept_kind == 0 || said.kept_kind == kind ? kind : -1;
    }
    std::string shown = said.latest;
    if (!said.kept.empty()) shown.append(shown.empty() ? "" : "; ").append(said.kept);
    set_status(app, shown, STATUS_MESSAGE_NS);
    app.status_once = said.kept;
    app.status_once_kind = said.kept_kind;
}

// An event whose text is its whole report: shown as the status, also as the
// page's failure for Page_Failed; an empty text does nothing.
void report_event(App& app, Drain_Said& said, const Session_Event& event) {
    if (event.text.empty()) return;
    if (event.kind == Event_Page_Failed) page_set_error(app, event.text);
    say(app, said, event.text, said_once(event.kind) ? event.kind : 0);
    if (event.kind == Event_Send_Failed) {
        refresh_conv_list(app);
        conv_scroll_to_latest(app);
    }
    mark_dirty(app);
}

} // namespace

void handle_session_events(App& app) {
    handle_session_events(app, Page_Take::None);
}

void handle_session_events(App& app, Page_Take taken) {
    std::array<Session_Event, EVENT_DRAIN_PER_TICK> events;
    const std::size_t count = session_events_drain(app.session, events);
    Drain_Said said;
    take_said_once_shown(app, said);
    for (std::size_t i = 0; i < count; ++i) {
        const Session_Event& event = events[i];
        switch (event.kind) {
        case Event_Message_Received: {
            say(app, said,
                event.text.empty() ? "message received" : message_received_text(app, event.text));
            show_received(app, received_sender(event.text));
            break;
        }
        case Event_Sent:
            say(app, said, event.text.empty() ? "sent" : event.text);
            send_finished(app, event.send, true);
            refresh_conv_list(app);
            conv_scroll_to_latest(app);
            mark_dirty(app);
            break;
        case Event_Page_Ok:
        case Event_Page_Failed:
            if (taken == Page_Take::None) {
                report_event(app, said, event);
                break;
            }
            // These repeat the result taken in this tick, which was reported
            // with what came of it (the file actually written, the cached
            // copy opened). A file's failure is no failure of the page shown.
            if (event.kind == Event_Page_Failed && taken == Page_Take::Page && !event.text.empty())
                page_set_error(app, event.text);
            break;
        case Event_Send_Failed: {
            // A refusal (numbered 0) ends nothing, whenever it is read: the
            // send running still has its words, which only its own outcome
            // gives back.
            const std::string back = send_finished(app, event.send, false);
            if (back.empty()) {
                report_event(app, said, event);
                break;
            }
            const std::string_view reason =
                event.text.empty() ? std::string_view("send failed") : std::string_view(event.text);
            report_event(app, said, Session_Event{event.kind, std::string(reason) + ": " + back});
            break;
        }
        case Event_Online:
        case Event_Offline:
        case Event_Error:
        case Event_Saved: report_event(app, said, event); break;
        default: break;
        }
    }
}

void take_conversation_changes(App& app) {
    const int64_t now = app_now_ns();
    if (now < app.conv_watch_due_ns) return;
    app.conv_watch_due_ns = now + CONV_WATCH_EVERY_NS;
    // Every message taken in gets a serial from its conversation's next one,
    // wherever the merge puts it among the held messages by time.
    std::vector<uint64_t> next_serials;
    next_serials.reserve(app.conversations.items.size());
    for (const Conversation& c : app.conversations.items) next_serials.push_back(c.next_serial);
    const std::vector<Hash> changed =
        conversations_take_changes(app.conversations, app.config, app.conv_watch);
    if (changed.empty()) return;
    // The last peer whose new messages include one to the user.
    std::optional<Hash> sender;
    for (const Hash& peer : changed) {
        const int64_t found = conversations_find(app.conversations, peer);
        if (found < 0) continue;
        const auto index = static_cast<std::size_t>(found);
        const uint64_t first_new = index < next_serials.size() ? next_serials[index] : 0;
        for (const Stored_Message& m : app.conversations.items[index].messages)
            if (m.serial >= first_new && m.direction == Message_Direction::Incoming) sender = peer;
    }
    if (sender) {
        set_status(app, received_from_text(app, *sender), STATUS_MESSAGE_NS);
        show_received(app, sender);
        return;
    }
    // Read marks, names, messages sent from there: the pane stays put.
    refresh_conv_list(app);
    mark_dirty(app);
}

void app_tick(App& app, const Input_Event& event) {
    const int64_t announced_before = app.session.announces_sent;
    session_poll(app.session, &app.directory, &app.conversations, &app.config,
                 app.config.auto_announce);
    if (app.tab == Tab::Server && app.session.page_server.total_served != app.served_seen)
        refresh_server_list(app);
    const Page_Take taken = page_poll_result(app);
    handle_session_events(app, taken);
    take_conversation_changes(app);
    if (!app.start_notice.empty()) {
        set_status(app, app.start_notice, STATUS_MESSAGE_NS);
        app.start_notice.clear();
    }

    if (app.session.announces_sent > announced_before) {
        // A routine announce (the send job announces after every send) never
        // hides a message still showing, such as "sent"; the count is in the
        // stats line anyway.
        if (app.tab != Tab::Page && !session_page_busy(app.session) && !status_message_live(app))
            set_status(app, "announced (#" + std::to_string(app.session.announces_sent) + ")",
                       STATUS_MESSAGE_NS);
        mark_dirty(app);
    }
    if (app.tab == Tab::Network &&
        (app.directory.version != app.dir_version_seen || app.filter_gen != app.filter_gen_seen)) {
        refresh_network_if_changed(app);
        mark_dirty(app);
    }
    if (session_page_busy(app.session) || session_send_busy(app.session)) mark_dirty(app);

    app.tick_count += 1;
    if (app.tick_count % TICK_REFRESH_EVERY == 0) {
        if (app.tab == Tab::Interfaces) {
            refresh_iface_cache(app);
            refresh_path_cache(app);
        }
        mark_dirty(app);
    } else if (app.tab == Tab::Interfaces && event.kind != Event_Kind::None) {
        refresh_iface_cache(app);
        refresh_path_cache(app);
        mark_dirty(app);
    }

    way_out_follow(app);
    update_title_and_status(app);
    if (event.kind != Event_Kind::None) mark_dirty(app);
}

bool app_on_event(App& app, const Input_Event& event) {
    app_tick(app, event);
    app_dispatch(app, event);
    // The frame after a key shows the hints of the mode the key left the
    // client in, not those of the mode before it.
    if (event.kind != Event_Kind::None) update_title_and_status(app);
    return false;
}
