// Links to destinations: opening, data, resources, requests and their answers.
#pragma once

#include "rns/util.h"

#include <span>
#include <string_view>

Rns_Status link_open(Rns_Node* node, std::span<const uint8_t> destination, Rns_Link*& out);
// The link's id; all zero unless the status is 0.
Rns_Status link_id(Rns_Link* link, Rns_Id& out);
Rns_Status link_send(Rns_Link* link, std::span<const uint8_t> data);
Rns_Status link_send_resource(Rns_Link* link, std::span<const uint8_t> data, std::string_view name);
// Sends a request; its Response or Request_Failed event carries the same id.
Rns_Status link_request(Rns_Node* node, Rns_Link* link, std::string_view path,
                        std::span<const uint8_t> body, int32_t timeout_ms, Rns_Id& request_id);
void link_close(Rns_Link* link);

Rns_Status request_respond(Rns_Node* node, std::span<const uint8_t> request_id,
                           std::span<const uint8_t> data);
Rns_Status request_respond_file(Rns_Node* node, std::span<const uint8_t> request_id,
                                std::string_view file_name, std::span<const uint8_t> data);
