/*
 * Derives destination hashes from an identity hash and a dotted name, and tells which of three
 * known destinations a hash belongs to. The dotted name is hashed with SHA-256 and its first 10
 * bytes are joined with 16 identity-hash bytes. The first 16 bytes of the SHA-256 of those 26
 * bytes form the destination hash.
 */
#include "lxmf/destination.h"

#include <algorithm>
#include <array>
#include <vector>

#include "lxmf/crypto.h"

namespace {

std::span<const uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Builds a one-aspect name, such as "lxmf" and "delivery" giving "lxmf.delivery". A Hash always
// holds 16 bytes, so the length check in destination_hash_of cannot fail here.
Hash named_hash(const Hash& identity_hash, std::string_view app_name, std::string_view aspect) {
    const std::string_view aspects[] = {aspect};
    Hash out;
    destination_hash_of(identity_hash, app_name, aspects, out);
    return out;
}

} // namespace

// With no aspects the name is the application name alone.
std::string destination_name(std::string_view app_name, std::span<const std::string_view> aspects) {
    std::string name(app_name);
    for (std::string_view aspect : aspects) {
        name += '.';
        name += aspect;
    }
    return name;
}

bool destination_hash_of(std::span<const uint8_t> identity_hash, std::string_view app_name,
                         std::span<const std::string_view> aspects, Hash& out) {
    out.fill(0);
    if (identity_hash.size() < HASH_LENGTH) return false;
    Digest name_digest;
    sha256_digest(text_bytes(destination_name(app_name, aspects)), name_digest);
    std::array<uint8_t, NAME_HASH_LENGTH + HASH_LENGTH> material;
    std::copy_n(name_digest.begin(), NAME_HASH_LENGTH, material.begin());
    std::copy_n(identity_hash.begin(), HASH_LENGTH, material.begin() + NAME_HASH_LENGTH);
    out = short_hash(material);
    return true;
}

Hash delivery_destination_hash(const Hash& identity_hash) {
    return named_hash(identity_hash, "lxmf", "delivery");
}

Hash node_destination_hash(const Hash& identity_hash) {
    return named_hash(identity_hash, "nomadnetwork", "node");
}

Hash propagation_destination_hash(const Hash& identity_hash) {
    return named_hash(identity_hash, "lxmf", "propagation");
}

// Recomputes each known destination hash from the identity and compares them in the order
// delivery, node, propagation. If either span is other than 16 bytes, the result is None.
Destination_Kind destination_kind(std::span<const uint8_t> destination_hash,
                                  std::span<const uint8_t> identity_hash) {
    if (destination_hash.size() != HASH_LENGTH || identity_hash.size() != HASH_LENGTH)
        return Destination_Kind::None;
    Hash identity;
    std::copy(identity_hash.begin(), identity_hash.end(), identity.begin());
    if (hash_equals(delivery_destination_hash(identity), destination_hash))
        return Destination_Kind::Delivery;
    if (hash_equals(node_destination_hash(identity), destination_hash))
        return Destination_Kind::Node;
    if (hash_equals(propagation_destination_hash(identity), destination_hash))
        return Destination_Kind::Propagation;
    return Destination_Kind::None;
}
