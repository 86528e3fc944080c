// A peer written from the frame layout alone: it binds a socket on the bus and writes frames
// straight to a node's socket, so tests can send what no well-behaved node would.
#pragma once

#include "bus_harness.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Tag = std::array<uint8_t, 16>;

struct Raw_Peer {
    std::string bus_dir;
    Tag tag{};
    int fd = -1;
    Bytes x25519_priv = Bytes(32), seed = Bytes(32), public_key = Bytes(64), dest;

    explicit Raw_Peer(const std::string& dir);
    ~Raw_Peer();
    Raw_Peer(const Raw_Peer&) = delete;
    Raw_Peer& operator=(const Raw_Peer&) = delete;

    // A frame header of the type, from this peer.
    Bytes frame(uint8_t type) const;
    // Sends once without waiting; false when the node's queue is full or it is gone.
    bool send_to(const Tag& node_tag, const Bytes& f) const;
    // Sends, polling the node while its queue is full.
    void deliver(Test_Node& node, const Tag& node_tag, const Bytes& f) const;
    // A signed announce of lxmf.delivery, or of another name for a destination of its own.
    Bytes announce(const Bytes& app, bool break_signature, const std::string& name = "") const;
    // Waits for a frame of the type while the node is polled; empty when none came.
    Bytes receive(Test_Node& node, uint8_t type) const;
    // Reads every frame already waiting, without polling anyone.
    std::vector<Bytes> drain() const;
    // Asks for a link to the node's destination; returns the new link's id.
    Tag request_link(Test_Node& node, const Tag& node_tag) const;
    // Opens a link to the node's destination; returns the link id once accepted, else zeros.
    Tag open_link(Test_Node& node, const Tag& node_tag) const;
    // A frame naming the link, with the body after the link id.
    Bytes link_frame(uint8_t type, const Tag& link, const Bytes& body = {}) const;
    // A RESOURCE_PART frame of kind 1 on the link.
    Bytes resource_part(const Tag& link, const Tag& resource, uint64_t total, uint64_t offset,
                        std::size_t chunk) const;
};

// The name hash of a full destination name ("lxmf.delivery").
Bytes name_hash(const std::string& name);
// The destination hash an announce of the peer's key under the given name carries.
Bytes raw_destination(const Bytes& public_key, const std::string& name);
// The node's tag, as its frames carry it: taken from a path request it broadcasts.
Tag node_tag(Test_Bus& bus, Test_Node& node);
// The reason text of a LINK_CLOSE frame.
std::string close_reason(const Bytes& frame);
// The link id a link frame names.
Tag frame_link(const Bytes& frame);
