/*
 * A fixed ring of SESSION_EVENT_CAPACITY events, addressed by event_head (the oldest) and
 * event_count, and wrapping modulo the capacity. Each push also sets the session status text. When
 * the ring is full, a push drops the oldest event. A drain hands events back oldest first and
 * resets the slots it empties. The status line prefers the page job's own progress over the
 * session's status text.
 */
#include "net/session.h"

#include <algorithm>

namespace {

// The capacity in the same signed type as event_head and event_count, so the index arithmetic
// below mixes no signed and unsigned values.
constexpr int64_t RING = static_cast<int64_t>(SESSION_EVENT_CAPACITY);

} // namespace

std::string_view session_event_kind_name(int64_t kind) {
    switch (kind) {
    case Event_Online: return "online";
    case Event_Offline: return "offline";
    case Event_Announced: return "announced";
    case Event_Message_Received: return "message received";
    case Event_Sent: return "sent";
    case Event_Send_Failed: return "send failed";
    case Event_Page_Ok: return "page ok";
    case Event_Page_Failed: return "page failed";
    case Event_Error: return "error";
    case Event_Saved: return "saved";
    default: return "";
    }
}

// Clears the sync mark, because a text set here is no longer a sync job's word.
// session_status_text_for then shows it whichever propagation node is configured.
void session_set_status_text(Session& session, std::string_view text) {
    session.status_text.assign(text);
    session.status_text_from_sync = false;
}

void session_event_push(Session& session, int64_t kind, std::string_view text, uint64_t send) {
    // The kind's name stands in on the status line only: the event keeps its
    // empty text, so a reader can tell "no detail" from a detail.
    session_set_status_text(session, text.empty() ? session_event_kind_name(kind) : text);
    // When the ring is full, the oldest slot is emptied and the head moves past it, freeing one
    // place. With head 5 and count 32, slot 5 is cleared, the head becomes 6 and the count 31, and
    // the new event lands in (6 + 31) % 32 = 5.
    if (session.event_count == RING) {
        session.events[session.event_head] = Session_Event{};
        session.event_head = (session.event_head + 1) % RING;
        session.event_count = RING - 1;
    }
    // The slot just after the newest event, wrapping at the end of the array. With head 30 and
    // count 3 it is slot 1.
    auto& slot = session.events[(session.event_head + session.event_count) % RING];
    slot.kind = kind;
    slot.text.assign(text);
    slot.send = send;
    session.event_count += 1;
}

std::size_t session_events_drain(Session& session, std::span<Session_Event> out) {
    // n is the smaller of the queued count and the room in out, so an empty out drains nothing and
    // leaves the ring untouched. Each moved slot is reset so no old text lingers in it.
    const int64_t n = std::min<int64_t>(session.event_count, static_cast<int64_t>(out.size()));
    for (int64_t i = 0; i < n; ++i) {
        auto& slot = session.events[(session.event_head + i) % RING];
        out[i] = std::move(slot);
        slot = Session_Event{};
    }
    session.event_head = (session.event_head + n) % RING;
    session.event_count -= n;
    return static_cast<std::size_t>(n);
}

void session_event_ring_clear(Session& session) {
    for (auto& slot : session.events) slot = Session_Event{};
    session.event_head = 0;
    session.event_count = 0;
}

std::string session_status_line(const Session& session) {
    const auto& job = session.page_job;
    // The page job's line is used only while it runs or has just finished. A job with no file and
    // no text of its own falls through to the session's status text.
    if (job.active || job.done) {
        if (job.file) return session_file_progress_line(session);
        if (!job.status_text.empty()) return job.status_text;
    }
    return session.status_text;
}
