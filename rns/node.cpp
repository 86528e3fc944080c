/*
 * Wraps the library's node lifecycle, path and interface calls. Creation and start run under
 * run_caught, so a failure's reason, which the library only writes on standard error, can be
 * returned. The other calls pass straight through, or first check destination lengths and buffers.
 */
#include "rns/node.h"

#include "rns/stderr_catch.h"

#include <algorithm>
#include <functional>
#include <vector>

std::string_view library_version() {
    const char* v = rns_version();
    return v ? std::string_view(v) : std::string_view();
}

namespace {

// Runs a call of the library, catching its reason when one is asked for.
void run_caught(const std::function<void()>& call, std::string* reason) {
    // With no reason asked for, standard error is left alone and the call runs directly.
    if (reason == nullptr) return call();
    *reason = stderr_catch(call);
    constexpr std::string_view PREFIX = "librns: ";
    // A caught line "librns: no config" comes back as "no config".
    if (reason->starts_with(PREFIX)) reason->erase(0, PREFIX.size());
}

} // namespace

Rns_Status node_create(std::string_view config_path, Rns_Node*& out, std::string* reason) {
    out = nullptr;
    if (reason != nullptr) reason->clear();
    auto path = c_text(config_path);
    if (!path) return rns_status::Invalid_Argument;
    run_caught([&] { out = rns_node_create(path->c_str()); }, reason);
    // A line the library wrote during a successful creation is discarded, so a reason is non-empty
    // only on failure.
    if (out != nullptr && reason != nullptr) reason->clear();
    return out ? rns_status::Ok : rns_status::No_Object;
}

Rns_Status node_set_identity(Rns_Node* node, Rns_Identity* identity) {
    return rns_node_set_identity(node, identity);
}

Rns_Status node_start(Rns_Node* node, std::string* reason) {
    Rns_Status status = rns_status::Ok;
    run_caught([&] { status = rns_node_start(node); }, reason);
    if (status == rns_status::Ok && reason != nullptr) reason->clear();
    return status;
}
void node_stop(Rns_Node* node) {
    rns_node_stop(node);
}
void node_destroy(Rns_Node* node) {
    rns_node_destroy(node);
}

Rns_Status node_refresh_paths(Rns_Node* node, std::span<const Rns_Id> hashes) {
    // No hashes is passed as a null pointer with count 0.
    if (hashes.empty()) return rns_node_refresh_paths(node, nullptr, 0);
    std::vector<uint8_t> packed;
    packed.reserve(hashes.size() * 16);
    // The ids are laid end to end: three hashes make 48 bytes, and the count passed is 3, not 48.
    for (const Rns_Id& h : hashes) packed.insert(packed.end(), h.begin(), h.end());
    return rns_node_refresh_paths(node, packed.data(), hashes.size());
}

Rns_Status path_request(Rns_Node* node, std::span<const uint8_t> destination) {
    if (destination.size() != 16) return rns_status::Invalid_Argument;
    return rns_path_request(node, destination.data());
}

Rns_Status packet_send(Rns_Node* node, std::span<const uint8_t> destination,
                       std::span<const uint8_t> data) {
    if (destination.size() != 16) return rns_status::Invalid_Argument;
    return rns_packet_send(node, destination.data(), bytes_ptr(data), data.size());
}

Rns_Status path_table(Rns_Node* node, std::span<Rns_Path_Info> buffer, int32_t filter,
                      uint64_t& count) {
    count = 0;
    // An empty buffer is refused before the library is asked, so the library is never handed zero
    // room.
    if (buffer.empty()) return rns_status::Invalid_Argument;
    uint64_t reported = 0;
    Rns_Status st = rns_path_table(node, buffer.data(), buffer.size(), &reported, filter);
    // On any other failure count stays 0; only Ok and Buffer_Too_Small carry a usable count.
    if (st != rns_status::Ok && st != rns_status::Buffer_Too_Small) return st;
    count = reported;
    return st;
}

Rns_Status interface_list(Rns_Node* node, std::span<Rns_Interface_Info> buffer, uint64_t& count) {
    count = 0;
    if (buffer.empty()) return rns_status::Invalid_Argument;
    uint64_t reported = 0;
    Rns_Status st = rns_interfaces(node, buffer.data(), buffer.size(), &reported);
    if (st != rns_status::Ok && st != rns_status::Buffer_Too_Small) return st;
    count = reported;
    return st;
}

std::string_view interface_name(const Rns_Interface_Info& info) {
    // The name stops at its first NUL, or at the field's width when it has none.
    return fixed_cstring_to_string(info.name, sizeof info.name);
}

std::string_view interface_type(const Rns_Interface_Info& info) {
    return fixed_cstring_to_string(info.type, sizeof info.type);
}
