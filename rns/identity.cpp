/*
 * Loads and frees identities, and recalls a destination's announced public key through a call the
 * library may lack.
 */
#include "rns/identity.h"

#include <dlfcn.h>

Rns_Status identity_load(std::string_view path, Rns_Identity*& out) {
    out = nullptr;
    auto text = c_text(path);
    if (path.empty() || !text) return rns_status::Invalid_Argument;
    out = rns_identity_load(text->c_str());
    return out ? rns_status::Ok : rns_status::Identity_Load_Failed;
}

void identity_destroy(Rns_Identity* identity) {
    rns_identity_destroy(identity);
}

namespace {

using Recall_Call = Rns_Status (*)(Rns_Node*, const uint8_t*, uint8_t*, uint64_t, uint64_t*);

// An optional call of the library: looked up at run time, so that a library without it still
// links and runs.
Recall_Call recall_call() {
    // Looked up only once; a null result stays cached, so every later recall returns
    // Not_Supported.
    static const Recall_Call call =
        reinterpret_cast<Recall_Call>(dlsym(RTLD_DEFAULT, "rns_identity_recall"));
    return call;
}

} // namespace

Rns_Status identity_recall(Rns_Node* node, std::span<const uint8_t> destination,
                           std::array<uint8_t, 64>& key) {
    // Zeroed up front so that every failure, including a wrong destination length, leaves no stale
    // key bytes.
    key.fill(0);
    if (destination.size() != 16) return rns_status::Invalid_Argument;
    Recall_Call call = recall_call();
    if (!call) return rns_status::Not_Supported;
    uint64_t length = 0;
    Rns_Status st = call(node, destination.data(), key.data(), key.size(), &length);
    // Success needs both Ok and a full 64 bytes; a shorter key from an Ok call is zeroed and
    // reported as Buffer_Too_Small.
    if (st == rns_status::Ok && length == key.size()) return st;
    key.fill(0);
    return st != rns_status::Ok ? st : rns_status::Buffer_Too_Small;
}
