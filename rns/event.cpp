/*
 * Wraps the library's event poll and turns the fixed-size fields of a polled record into bounded
 * views. event_poll lends the caller's buffer to the record, and the view functions then read the
 * record and that buffer, so the buffer must outlive any span taken from it.
 */
#include "rns/event.h"

#include <algorithm>
#include <cstring>

Rns_Status event_poll(Rns_Node* node, int32_t timeout_ms, std::span<uint8_t> payload,
                      Rns_Event& out) {
    // Zeroing first leaves payload null and capacity 0 when no buffer is given, which event_data
    // then reads as no data.
    std::memset(&out, 0, sizeof out);
    if (!payload.empty()) {
        out.payload = payload.data();
        out.payload_cap = payload.size();
    }
    return rns_event_poll(node, &out, timeout_ms);
}

std::span<const uint8_t> event_data(const Rns_Event& event) {
    if (!event.payload || event.payload_len == 0) return {};
    // The reported length can exceed the room: a 900-byte payload polled into a 512-byte buffer
    // yields a view of only 512 bytes.
    return {event.payload,
            static_cast<std::size_t>(std::min(event.payload_len, event.payload_cap))};
}

static std::span<const uint8_t> id_field(const uint8_t (&field)[16], uint64_t length) {
    return {field, static_cast<std::size_t>(std::min<uint64_t>(length, 16))};
}

std::span<const uint8_t> event_link_id(const Rns_Event& event) {
    return id_field(event.link_id, event.link_id_len);
}
std::span<const uint8_t> event_destination(const Rns_Event& event) {
    return id_field(event.destination, event.destination_len);
}
std::span<const uint8_t> event_identity_hash(const Rns_Event& event) {
    return id_field(event.identity_hash, event.identity_hash_len);
}
std::span<const uint8_t> event_request_id(const Rns_Event& event) {
    return id_field(event.request_id, event.request_id_len);
}

Rns_Status event_path(const Rns_Event& event, std::string_view& path) {
    path = {};
    if (!std::memchr(event.request_path, 0, sizeof event.request_path))
        return rns_status::Invalid_Argument;
    path = fixed_cstring_to_string(event.request_path, sizeof event.request_path);
    return rns_status::Ok;
}

std::string_view event_error(const Rns_Event& event) {
    return fixed_cstring_to_string(event.reason, sizeof event.reason);
}
