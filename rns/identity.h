// The node's identity, loaded by the library from the identity file.
#pragma once

#include "rns/util.h"

#include <array>
#include <span>
#include <string_view>

Rns_Status identity_load(std::string_view path, Rns_Identity*& out);
void identity_destroy(Rns_Identity* identity);

// The 64-byte public key last announced for a destination, as the library checked it against
// the announce. Not every library can tell: one without the call gives Not_Supported.
Rns_Status identity_recall(Rns_Node* node, std::span<const uint8_t> destination,
                           std::array<uint8_t, 64>& key);
