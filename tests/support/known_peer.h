// Identities for tests, and a peer as the peer file keeps one the user heard:
// the delivery destination of an identity, with the key that checks its messages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/wall_clock.h"
#include "store/peer_directory.h"

inline Peer_Entry known_peer(const Lxmf_Identity& identity, const std::string& name) {
    Peer_Entry known;
    known.hash = delivery_destination_hash(identity.hash);
    known.identity_hash = identity.hash;
    known.name = name;
    known.last_seen = wall_clock_seconds();
    known.key = Peer_Key{};
    std::copy(identity.public_key.begin() + 32, identity.public_key.end(), known.key->begin());
    return known;
}

// A new identity, saved at the path.
inline Lxmf_Identity make_identity_file(const std::string& path) {
    Lxmf_Identity id{};
    EXPECT_TRUE(identity_generate(id));
    EXPECT_TRUE(identity_save_file(id, path));
    return id;
}
