// The process-wide store of public keys, from announces and own destinations.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

struct Key_Entry {
    std::array<uint8_t, 64> key{};
    uint64_t order = 0; // when it was last heard; own destinations never age
    bool heard = false; // from an announce or a keys file, not only as an own destination's
};

constexpr uint64_t PINNED = std::numeric_limits<uint64_t>::max();

// Encryption takes a destination hash without a node, so known keys are kept per process.
std::unordered_map<Id16, Key_Entry, Id_Hash>& key_store() {
    static std::unordered_map<Id16, Key_Entry, Id_Hash> keys;
    return keys;
}

uint64_t next_order = 0;

} // namespace

bool keys_remember(const Id16& destination, const uint8_t public_key[64], bool own) {
    auto& keys = key_store();
    auto [it, added] = keys.try_emplace(destination);
    Key_Entry& entry = it->second;
    // Another node of this process hearing an own destination keeps its key for the bus too.
    bool changed = added || !entry.heard || std::memcmp(entry.key.data(), public_key, 64) != 0;
    if (changed) std::memcpy(entry.key.data(), public_key, 64);
    entry.heard = entry.heard || !own;
    if (entry.order != PINNED) entry.order = own ? PINNED : next_order++;
    if (keys.size() <= KEYS_MAX) return changed;
    std::vector<uint64_t> orders;
    orders.reserve(keys.size());
    for (const auto& [dest, e] : keys) orders.push_back(e.order);
    auto cut = orders.begin() + static_cast<std::ptrdiff_t>(keys.size() - KEYS_MAX * 3 / 4);
    std::nth_element(orders.begin(), cut, orders.end());
    uint64_t keep_from = *cut;
    std::erase_if(keys, [&](const auto& kv) { return kv.second.order < keep_from; });
    return changed;
}

const uint8_t* keys_held(const Id16& destination) {
    auto it = key_store().find(destination);
    return it == key_store().end() ? nullptr : it->second.key.data();
}

const uint8_t* keys_find(const Id16& destination) {
    if (const uint8_t* key = keys_held(destination)) return key;
    // Another program on the bus may have heard it since, or memory let it go.
    return key_files_find(destination);
}

void keys_clear() {
    key_store().clear();
}

extern "C" Rns_Status rns_identity_recall(Rns_Node* node, const uint8_t* destination_hash,
                                          uint8_t* key, uint64_t key_cap, uint64_t* key_len) {
    if (!node || !destination_hash || !key_len || (!key && key_cap)) return RNS_STATUS_BAD_ARGUMENT;
    *key_len = 0;
    const uint8_t* known = keys_find(to_id(destination_hash));
    if (!known) return RNS_STATUS_NOT_FOUND;
    *key_len = 64;
    if (key_cap < 64) return RNS_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(key, known, 64);
    return RNS_STATUS_OK;
}
