// Events of the network library and views of their fields.
#pragma once

#include "rns/util.h"

#include <span>
#include <string_view>

enum class Rns_Event_Kind : uint32_t {
    None = 0,
    Announce = 1,
    Link_Established = 2,
    Link_Closed = 3,
    Link_Packet = 4,
    Request = 6,
    Response = 7,
    Request_Failed = 8,
    Resource_Progress = 9,
    Resource_Concluded = 10,
    Packet = 11,
};

inline Rns_Event_Kind event_kind(const Rns_Event& event) {
    return static_cast<Rns_Event_Kind>(event.kind);
}

// Takes the next event into a zeroed record whose payload goes into the given buffer.
Rns_Status event_poll(Rns_Node* node, int32_t timeout_ms, std::span<uint8_t> payload,
                      Rns_Event& out);

// Views into the record or its payload buffer; none reads past a field or the buffer.
std::span<const uint8_t> event_data(const Rns_Event& event);
std::span<const uint8_t> event_link_id(const Rns_Event& event);
std::span<const uint8_t> event_destination(const Rns_Event& event);
std::span<const uint8_t> event_identity_hash(const Rns_Event& event);
std::span<const uint8_t> event_request_id(const Rns_Event& event);
// The requested path; a field filled to the end without a NUL is refused as invalid (status 1,
// empty path), since the path it held was cut.
Rns_Status event_path(const Rns_Event& event, std::string_view& path);
std::string_view event_error(const Rns_Event& event);
