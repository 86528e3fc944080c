// Nodes of the network library: creation, start and stop, paths and interfaces.
#pragma once

#include "rns/util.h"

#include <span>
#include <string>
#include <string_view>

// The library's version text, empty when it gives none.
std::string_view library_version();

// An empty path asks for the library's default configuration. `reason`, when
// given, gets why a creation or start failed as the library wrote it on
// standard error (its last line there, without the "librns: " prefix; not
// cleaned for display), "" when it wrote none or the call succeeded.
Rns_Status node_create(std::string_view config_path, Rns_Node*& out, std::string* reason = nullptr);
Rns_Status node_set_identity(Rns_Node* node, Rns_Identity* identity);
Rns_Status node_start(Rns_Node* node, std::string* reason = nullptr);
void node_stop(Rns_Node* node);
void node_destroy(Rns_Node* node);
Rns_Status node_refresh_paths(Rns_Node* node, std::span<const Rns_Id> hashes);

Rns_Status path_request(Rns_Node* node, std::span<const uint8_t> destination);
Rns_Status packet_send(Rns_Node* node, std::span<const uint8_t> destination,
                       std::span<const uint8_t> data);
// Fills the buffer; status 8 means more paths than room, and count is then the library's whole
// count, so that the caller can read again with room for all (or clamp, for a listing).
Rns_Status path_table(Rns_Node* node, std::span<Rns_Path_Info> buffer, int32_t filter,
                      uint64_t& count);
// Fills the buffer; status 8 means more interfaces than room, and count is then the library's
// whole count, which the caller clamps.
Rns_Status interface_list(Rns_Node* node, std::span<Rns_Interface_Info> buffer, uint64_t& count);

std::string_view interface_name(const Rns_Interface_Info& info);
std::string_view interface_type(const Rns_Interface_Info& info);
