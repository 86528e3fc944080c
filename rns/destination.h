// Destinations: creation, announces, request handlers and encryption for a destination.
#pragma once

#include "rns/util.h"

#include <span>
#include <string_view>
#include <vector>

Rns_Status destination_create(Rns_Node* node, Rns_Identity* identity, std::string_view app_name,
                              std::span<const std::string_view> aspects, bool inbound,
                              Rns_Destination*& out);
Rns_Status destination_set_proof_strategy(Rns_Destination* destination, int32_t strategy);
Rns_Status destination_announce(Rns_Destination* destination, std::span<const uint8_t> app_data);
Rns_Status destination_register_request_handler(Rns_Destination* destination,
                                                std::string_view path);
// The ciphertext for the holder of the destination hash; out is empty on failure.
Rns_Status destination_encrypt(std::span<const uint8_t> destination,
                               std::span<const uint8_t> plaintext, std::vector<uint8_t>& out);
void destination_destroy(Rns_Destination* destination);
