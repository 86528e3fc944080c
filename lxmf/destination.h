// Destination names and the hashes that address them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lxmf/hex.h"

enum class Destination_Kind : int64_t { None = 0, Delivery = 1, Node = 2, Propagation = 3 };

inline constexpr std::string_view DEST_LXMF_DELIVERY = "lxmf.delivery";
inline constexpr std::string_view DEST_NOMADNETWORK_NODE = "nomadnetwork.node";
inline constexpr std::string_view DEST_LXMF_PROPAGATION = "lxmf.propagation";

// The application name, then "." and each aspect in order.
std::string destination_name(std::string_view app_name, std::span<const std::string_view> aspects);
// SHA-256 of name hash || identity hash, truncated. False (and a zero hash) when fewer than
// 16 identity-hash bytes are given; only the first 16 of a longer slice are used.
bool destination_hash_of(std::span<const uint8_t> identity_hash, std::string_view app_name,
                         std::span<const std::string_view> aspects, Hash& out);
Hash delivery_destination_hash(const Hash& identity_hash);
Hash node_destination_hash(const Hash& identity_hash);
Hash propagation_destination_hash(const Hash& identity_hash);
Destination_Kind destination_kind(std::span<const uint8_t> destination_hash,
                                  std::span<const uint8_t> identity_hash);
