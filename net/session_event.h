// What the session reports to the program above: a ring of at most 32 events
// (kind and text; the oldest is dropped when full) and one status text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum Session_Event_Kind : int64_t {
    Event_Online = 1,
    Event_Offline = 2,
    Event_Announced = 3,
    Event_Message_Received = 4,
    Event_Sent = 5,
    Event_Send_Failed = 6,
    Event_Page_Ok = 7,
    Event_Page_Failed = 8,
    Event_Error = 9,
    // A save that had failed wrote its file again (net/save_trouble.h).
    Event_Saved = 10,
};

struct Session_Event {
    int64_t kind = 0;
    std::string text;
    // The send a Sent or Send_Failed answers (its attempt number); 0 for a
    // refusal, which answers a send that never started.
    uint64_t send = 0;
};

constexpr std::size_t SESSION_EVENT_CAPACITY = 32;

struct Session;

// Queues an event and makes its text (or the kind's name when it is empty)
// the status text; the queued event keeps the text as given.
void session_event_push(Session& session, int64_t kind, std::string_view text, uint64_t send = 0);
// Moves up to out.size() events, oldest first, into out; returns how many.
std::size_t session_events_drain(Session& session, std::span<Session_Event> out);
void session_event_ring_clear(Session& session);
void session_set_status_text(Session& session, std::string_view text);
// The line to show as the session's status: the page job's progress while it
// has one, else the status text.
std::string session_status_line(const Session& session);
// "online", "sent", ...; empty for a kind outside 1 to 10.
std::string_view session_event_kind_name(int64_t kind);
