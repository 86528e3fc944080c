// Requests over links and their answers, and single packets to a destination.
#include "internal.h"

#include <cstring>

// Sends a request with a path and body over an established link and writes its random 16-byte id
// to request_id, keeping the id in node->requests with a deadline. The checks run in a set order:
// arguments, then sizes, then buffer capacity, then the link. So a buffer that is too small is
// reported with the needed length 16 even when the link does not exist.
extern "C" Rns_Status rns_link_request(Rns_Node* node, Rns_Link* handle, const char* path,
                                       const uint8_t* body, uint64_t body_len, int32_t timeout_ms,
                                       uint8_t* request_id, uint64_t request_id_cap,
                                       uint64_t* request_id_len) {
    // An empty path is refused. body and request_id may be null only when their length or capacity
    // is zero.
    if (!node || !handle || !path || !*path || (!body && body_len) || !request_id_len ||
        (!request_id && request_id_cap))
        return RNS_STATUS_BAD_ARGUMENT;
    *request_id_len = 0;
    std::size_t path_len = std::strlen(path);
    // The path is limited to 255 bytes and the body to one chunk; a larger body is refused here
    // rather than split.
    if (path_len > 255 || body_len > CHUNK_SIZE) return RNS_STATUS_TOO_LARGE;
    // A capacity under 16 reports the needed 16 in request_id_len, so the caller can retry with a
    // large enough buffer.
    if (request_id_cap < 16) {
        *request_id_len = 16;
        return RNS_STATUS_BUFFER_TOO_SMALL;
    }
    // A handle that belongs to another node counts as not found; it is never looked up in this
    // node's links.
    Link_State* link = handle->node == node ? link_find(*node, handle->id) : nullptr;
    if (!link || !link->established) return RNS_STATUS_NOT_FOUND;
    Id16 id = random_id();
    Bytes f = frame_begin(*node, FRAME_REQUEST);
    put_bytes(f, link->id);
    put_bytes(f, id);
    put_u16(f, static_cast<uint16_t>(path_len));
    put_text(f, {path, path_len});
    put_bytes(f, as_span(body, body_len));
    // A timeout of zero or less means 30 seconds. For example, 2500 ms sets a deadline 2.5 s after
    // now on the monotonic clock.
    double wait = timeout_ms > 0 ? timeout_ms / 1000.0 : 30.0;
    node->requests[id] = Outstanding_Request{link->id, now_monotonic() + wait};
    if (!bus_send(*node, link->peer, std::move(f))) {
        // The entry is taken out again when the send fails, so a failed request leaves nothing
        // behind in node->requests.
        node->requests.erase(id);
        return RNS_STATUS_NOT_RUNNING;
    }
    // The id is copied out only on success. On any failure request_id_len stays 0, or 16 for a
    // buffer that is too small.
    std::memcpy(request_id, id.data(), 16);
    *request_id_len = 16;
    return RNS_STATUS_OK;
}

// The link a request asked of this node came over; the request is answered only once.
static Link_State* take_request(Rns_Node* node, const uint8_t* id, uint64_t id_len, Id16& out) {
    // An id of any length other than exactly 16 bytes is treated as not found.
    if (!node || !id || id_len != 16) return nullptr;
    out = to_id(id);
    auto it = node->answerable.find(out);
    if (it == node->answerable.end()) return nullptr;
    // The request may outlive its link, so link_find can return null; the entry is still consumed
    // below.
    Link_State* link = link_find(*node, it->second);
    // The entry is erased before any answer is sent, so a second answer to the same id finds
    // nothing, even when the first one fails to send.
    node->answerable.erase(it);
    return link;
}

// Answers a request this node received. An answer larger than one chunk goes out as PART_RESPONSE
// parts with an empty name; a smaller one goes out as a single response frame.
extern "C" Rns_Status rns_request_respond(Rns_Node* node, const uint8_t* request_id,
                                          uint64_t request_id_len, const uint8_t* data,
                                          uint64_t data_len) {
    if (!node || !request_id || (!data && data_len)) return RNS_STATUS_BAD_ARGUMENT;
    if (data_len > RESOURCE_MAX) return RNS_STATUS_TOO_LARGE;
    Id16 id;
    Link_State* link = take_request(node, request_id, request_id_len, id);
    if (!link) return RNS_STATUS_NOT_FOUND;
    auto answer = as_span(data, data_len);
    if (data_len > CHUNK_SIZE)
        return send_parts(*node, *link, PART_RESPONSE, id, "", answer) ? RNS_STATUS_OK
                                                                       : RNS_STATUS_NOT_RUNNING;
    Bytes f = frame_begin(*node, FRAME_RESPONSE);
    put_bytes(f, link->id);
    put_bytes(f, id);
    // A single-frame answer carries one 0 byte between the request id and the answer bytes.
    f.push_back(0);
    put_bytes(f, answer);
    return bus_send(*node, link->peer, std::move(f)) ? RNS_STATUS_OK : RNS_STATUS_NOT_RUNNING;
}

// Always sends the data as PART_FILE parts carrying the file name, whatever the size; a name over
// 255 bytes is refused.
extern "C" Rns_Status rns_request_respond_file(Rns_Node* node, const uint8_t* request_id,
                                               uint64_t request_id_len, const char* file_name,
                                               const uint8_t* data, uint64_t data_len) {
    if (!node || !request_id || !file_name || (!data && data_len)) return RNS_STATUS_BAD_ARGUMENT;
    std::string_view name = file_name;
    if (data_len > RESOURCE_MAX || name.size() > 255) return RNS_STATUS_TOO_LARGE;
    Id16 id;
    Link_State* link = take_request(node, request_id, request_id_len, id);
    if (!link) return RNS_STATUS_NOT_FOUND;
    return send_parts(*node, *link, PART_FILE, id, name, as_span(data, data_len))
               ? RNS_STATUS_OK
               : RNS_STATUS_NOT_RUNNING;
}

extern "C" Rns_Status rns_packet_send(Rns_Node* node, const uint8_t* destination_hash,
                                      const uint8_t* data, uint64_t data_len) {
    // Unlike the request calls, empty data is refused here.
    if (!node || !destination_hash || !data || data_len == 0) return RNS_STATUS_BAD_ARGUMENT;
    if (data_len > PACKET_MTU) return RNS_STATUS_TOO_LARGE;
    // started is checked before the path lookup, so a stopped node reports NOT_RUNNING even for an
    // unknown destination.
    if (!node->started) return RNS_STATUS_NOT_RUNNING;
    Id16 dest = to_id(destination_hash);
    Peer peer;
    // Nothing is sent to a destination that has no known path.
    if (!path_lookup(*node, dest, peer)) return RNS_STATUS_UNKNOWN_DESTINATION;
    Bytes f = frame_begin(*node, FRAME_PACKET);
    put_bytes(f, dest);
    put_bytes(f, as_span(data, data_len));
    return bus_send(*node, peer, std::move(f)) ? RNS_STATUS_OK : RNS_STATUS_NOT_RUNNING;
}
