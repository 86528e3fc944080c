// Destinations: their hashes, announces, request handlers and encryption for them.
#include "internal.h"

#include <cstring>

// The full name is app_name with each aspect appended after a dot: "app" with {"a","b"} becomes
// "app.a.b". A null aspect fails the whole call. The name hash is the first 10 bytes of SHA-256 of
// that name. The identity is copied, so the caller's own remains theirs. The node keeps a raw
// pointer, and the caller owns the result until rns_destination_destroy.
extern "C" Rns_Destination* rns_destination_create(Rns_Node* node, Rns_Identity* identity,
                                                   const char* app_name, const char* const* aspects,
                                                   uint64_t aspect_count, int32_t inbound) {
    if (!node || !identity || !app_name || !*app_name || (aspect_count && !aspects)) return nullptr;
    std::string name = app_name;
    for (uint64_t i = 0; i < aspect_count; i++) {
        if (!aspects[i]) return nullptr;
        name += ".";
        name += aspects[i];
    }
    auto d = std::make_unique<Rns_Destination>();
    d->node = node;
    d->identity = *identity;
    d->inbound = inbound != 0;
    auto name_hash = sha256({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    std::memcpy(d->name_hash, name_hash.data(), 10);
    d->hash = destination_hash({d->name_hash, 10}, d->identity.hash);
    keys_remember(d->hash, d->identity.public_key, true);
    node->destinations.push_back(d.get());
    return d.release();
}

extern "C" Rns_Status rns_destination_set_proof_strategy(Rns_Destination* destination,
                                                         int32_t strategy) {
    if (!destination) return RNS_STATUS_BAD_ARGUMENT;
    // The strategy is stored as given, with no range check.
    destination->proof_strategy = strategy;
    return RNS_STATUS_OK;
}

extern "C" Rns_Status rns_destination_announce(Rns_Destination* d, const uint8_t* app_data,
                                               uint64_t app_data_len) {
    if (!d || (!app_data && app_data_len)) return RNS_STATUS_BAD_ARGUMENT;
    if (!d->inbound) return RNS_STATUS_BAD_ARGUMENT;
    if (app_data_len > CHUNK_SIZE) return RNS_STATUS_TOO_LARGE;
    if (!d->node || !d->node->started) return RNS_STATUS_NOT_RUNNING;
    uint8_t random[10];
    if (!random_bytes(random, sizeof random)) return RNS_STATUS_NOT_RUNNING;
    auto app = as_span(app_data, app_data_len);
    // The signed part is the hash (16) + public key (64) + name hash (10) + random (10) + app
    // data.
    Bytes signed_part;
    put_bytes(signed_part, d->hash);
    put_bytes(signed_part, {d->identity.public_key, 64});
    put_bytes(signed_part, {d->name_hash, 10});
    put_bytes(signed_part, {random, 10});
    put_bytes(signed_part, app);
    uint8_t sig[64];
    if (!ed25519_sign(d->identity, signed_part, sig)) return RNS_STATUS_NOT_RUNNING;
    // The first 100 bytes are the fixed fields. The body then puts the app data's u32 length
    // before the data and the signature. The length itself is not covered by the signature.
    Bytes body(signed_part.begin(), signed_part.begin() + 100);
    put_u32(body, static_cast<uint32_t>(app.size()));
    put_bytes(body, app);
    put_bytes(body, {sig, 64});
    d->last_announce = body;
    Bytes f = frame_begin(*d->node, FRAME_ANNOUNCE);
    put_bytes(f, body);
    bus_broadcast(*d->node, f);
    return RNS_STATUS_OK;
}

extern "C" Rns_Status rns_destination_register_request_handler(Rns_Destination* d,
                                                               const char* path) {
    if (!d || !path || !*path) return RNS_STATUS_BAD_ARGUMENT;
    // The limit is 255 bytes. A path registered twice is appended again.
    if (std::strlen(path) > 255) return RNS_STATUS_TOO_LARGE;
    d->handlers.emplace_back(path);
    return RNS_STATUS_OK;
}

extern "C" Rns_Status rns_destination_encrypt(const uint8_t* destination_hash,
                                              const uint8_t* plaintext, uint64_t plaintext_len,
                                              uint8_t* out, uint64_t out_cap, uint64_t* out_len) {
    if (!destination_hash || !out_len || (!plaintext && plaintext_len) || (!out && out_cap))
        return RNS_STATUS_BAD_ARGUMENT;
    if (plaintext_len > RESOURCE_MAX) return RNS_STATUS_TOO_LARGE;
    // keys_find searches memory, then the key files of started nodes' buses.
    const uint8_t* key = keys_find(to_id(destination_hash));
    if (!key) return RNS_STATUS_UNKNOWN_DESTINATION;
    std::size_t need = encrypted_size(plaintext_len);
    *out_len = need;
    if (out_cap < need) return RNS_STATUS_BUFFER_TOO_SMALL;
    // The salt is the first 16 bytes of SHA-256 over the 64-byte public key, the same identity
    // hash identity_derive computes. The X25519 public key is its first 32 bytes.
    auto identity = sha256({key, 64});
    Id16 salt;
    std::memcpy(salt.data(), identity.data(), 16);
    Bytes cipher;
    if (!encrypt_for(key, salt, as_span(plaintext, plaintext_len), cipher)) {
        *out_len = 0;
        return RNS_STATUS_NOT_RUNNING;
    }
    std::memcpy(out, cipher.data(), cipher.size());
    return RNS_STATUS_OK;
}

extern "C" void rns_destination_destroy(Rns_Destination* d) {
    if (!d) return;
    // Unlinks the destination from its node and zeroes the private key before freeing.
    if (d->node) std::erase(d->node->destinations, d);
    std::memset(d->identity.private_key, 0, sizeof d->identity.private_key);
    delete d;
}
