/*
 * Thin checks around the library's link and request calls: destinations must be 16 bytes, texts
 * must hold no NUL, and ids the library writes back reach the caller only through take_id. An id
 * output is reset before the call, so any failure leaves it all zero.
 */
#include "rns/link.h"

#include <string>

Rns_Status link_open(Rns_Node* node, std::span<const uint8_t> destination, Rns_Link*& out) {
    out = nullptr;
    if (destination.size() != 16) return rns_status::Invalid_Argument;
    out = rns_link_open(node, destination.data());
    return out ? rns_status::Ok : rns_status::No_Object;
}

// Hands out an id the library reported only when it is exactly 16 bytes.
static Rns_Status take_id(Rns_Status st, uint64_t length, const Rns_Id& got, Rns_Id& out) {
    if (st != rns_status::Ok) return st;
    // A length other than 16, for example 8 bytes written into the 16-byte buffer, would hand out
    // a partly filled id, so it is refused.
    if (length != 16) return rns_status::Buffer_Too_Small;
    out = got;
    return rns_status::Ok;
}

Rns_Status link_id(Rns_Link* link, Rns_Id& out) {
    out = Rns_Id{};
    Rns_Id got{};
    uint64_t length = 0;
    Rns_Status st = rns_link_id(link, got.data(), got.size(), &length);
    return take_id(st, length, got, out);
}

Rns_Status link_send(Rns_Link* link, std::span<const uint8_t> data) {
    if (data.empty()) return rns_status::Invalid_Argument;
    return rns_link_send(link, data.data(), data.size());
}

Rns_Status link_send_resource(Rns_Link* link, std::span<const uint8_t> data,
                              std::string_view name) {
    auto text = c_text(name);
    if (!text) return rns_status::Invalid_Argument;
    // An empty name is passed as a null pointer, not as an empty C string.
    return rns_link_send_resource(link, bytes_ptr(data), data.size(),
                                  name.empty() ? nullptr : text->c_str());
}

Rns_Status link_request(Rns_Node* node, Rns_Link* link, std::string_view path,
                        std::span<const uint8_t> body, int32_t timeout_ms, Rns_Id& request_id) {
    request_id = Rns_Id{};
    auto text = c_text(path);
    // An empty path is refused here, although c_text alone would accept it.
    if (path.empty() || !text) return rns_status::Invalid_Argument;
    Rns_Id got{};
    uint64_t length = 0;
    // got.size() tells the library it has 16 bytes of room; the id comes back through got and
    // length.
    Rns_Status st = rns_link_request(node, link, text->c_str(), bytes_ptr(body), body.size(),
                                     timeout_ms, got.data(), got.size(), &length);
    return take_id(st, length, got, request_id);
}

void link_close(Rns_Link* link) {
    rns_link_close(link);
}

Rns_Status request_respond(Rns_Node* node, std::span<const uint8_t> request_id,
                           std::span<const uint8_t> data) {
    // Only emptiness is checked here; unlike link ids, the request id's length is passed on to the
    // library as given.
    if (request_id.empty()) return rns_status::Invalid_Argument;
    return rns_request_respond(node, request_id.data(), request_id.size(), bytes_ptr(data),
                               data.size());
}

Rns_Status request_respond_file(Rns_Node* node, std::span<const uint8_t> request_id,
                                std::string_view file_name, std::span<const uint8_t> data) {
    auto name = c_text(file_name);
    if (request_id.empty() || file_name.empty() || !name) return rns_status::Invalid_Argument;
    return rns_request_respond_file(node, request_id.data(), request_id.size(), name->c_str(),
                                    bytes_ptr(data), data.size());
}
