// Conversation files the benchmarks start from: peers of many messages of
// an ordinary length, as a user of some years has them.
#pragma once

#include "store/config.h"
#include "store/conversation_file.h"

#include <string>

// The hash of the k-th peer.
inline Hash bench_peer(int k) {
    Hash peer{};
    peer[0] = static_cast<uint8_t>(k);
    peer[1] = static_cast<uint8_t>(k >> 8);
    return peer;
}

// Writes `count` conversations of `messages` each, half of them incoming
// (read), half outgoing; false when one could not be saved.
inline bool bench_write_conversations(const Config& config, int count, int messages) {
    for (int k = 0; k < count; k++) {
        const Hash peer = bench_peer(k);
        Conversations c;
        conversations_init(c);
        Conversation& conv = conversations_get_or_create(c, peer, "Bench Peer");
        conv.messages.reserve(static_cast<std::size_t>(messages));
        for (int i = 0; i < messages; i++) {
            Stored_Message m;
            m.id.fill(static_cast<uint8_t>(k));
            m.id[0] = static_cast<uint8_t>(i);
            m.id[1] = static_cast<uint8_t>(i >> 8);
            m.direction = i % 2 ? Message_Direction::Outgoing : Message_Direction::Incoming;
            m.content =
                "A message of an ordinary length, sent over the mesh: number " + std::to_string(i);
            m.timestamp = 1700000000.0 + i;
            m.method = Direct;
            m.state = i % 2 ? Message_State::Delivered : Message_State::Read;
            conv.messages.push_back(std::move(m));
        }
        if (!conversations_save_peer(c, config, peer)) return false;
    }
    return true;
}
