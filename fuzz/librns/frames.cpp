// Frames as any local peer could write them, into a node's frame decoding. The input is a series
// of records: type u8, sender u8 (one of two peer tags), body length u16, body. Type 0xff moves
// the clock by the body's first byte in seconds instead, so that time-outs run too. The node holds
// an inbound destination with a request handler, and an outbound link with one request waiting,
// so that answers to it have something to match. After every input the caps must hold.
#include "internal.h"
#include "librns_testing.h"

#include <cstdlib>
#include <cstring>

namespace {

Id16 filled(uint8_t v) {
    Id16 id;
    id.fill(v);
    return id;
}

Rns_Identity* fuzz_identity() {
    static Rns_Identity* identity = [] {
        auto* id = new Rns_Identity{};
        for (int i = 0; i < 64; i++) id->private_key[i] = static_cast<uint8_t>(i * 7 + 1);
        if (!identity_derive(*id)) std::abort();
        return id;
    }();
    return identity;
}

void check_caps(Rns_Node& node) {
    std::size_t inbound = 0, resources = 0;
    uint64_t bytes = 0;
    for (const auto& [id, link] : node.links) {
        inbound += !link.outbound;
        if (link.incoming.size() > INCOMING_LINK_COUNT) std::abort();
        for (const auto& [rid, in] : link.incoming) {
            resources++;
            bytes += in.total;
            if (in.data.size() > in.total) std::abort();
        }
    }
    if (inbound > INBOUND_TOTAL || resources > INCOMING_TOTAL_COUNT ||
        bytes > INCOMING_TOTAL_BYTES || node.paths.size() > PATHS_MAX)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Rns_Node* node = rns_node_create("");
    if (!node) std::abort();
    Rns_Identity* identity = fuzz_identity();
    rns_node_set_identity(node, identity);
    const char* aspects[] = {"node"};
    Rns_Destination* dest = rns_destination_create(node, identity, "nomadnetwork", aspects, 1, 1);
    rns_destination_register_request_handler(dest, "/page/index.mu");
    node->tag = filled(0xee);
    const Id16 tags[2] = {filled(0xa0), filled(0xb0)};

    Link_State out;
    out.id = filled(0x11);
    out.destination = filled(0x22);
    out.peer = Peer{tags[0], 0};
    out.outbound = out.established = out.path_found = out.request_sent = true;
    out.deadline = now_monotonic() + LINK_TIMEOUT;
    out.heard = now_monotonic();
    node->links[out.id] = out;
    node->requests[filled(0x33)] = Outstanding_Request{out.id, now_monotonic() + 30};

    Reader input{std::span<const uint8_t>(data, size)};
    std::vector<uint8_t> payload(4096);
    while (input.ok && !input.rest.empty()) {
        uint8_t type = input.u8();
        uint8_t sender = input.u8();
        uint16_t len = input.u16();
        auto body = input.take(std::min<std::size_t>(len, input.rest.size()));
        if (type == 0xff) {
            rns_testing_clock_advance(body.empty() ? 1.0 : body[0]);
        } else {
            Bytes frame = {'Q', 'R', 'B', '1', type, 0, 0, 0};
            put_bytes(frame, tags[sender & 1]);
            put_bytes(frame, body);
            receive_frame(*node, 0, frame);
        }
        links_tick(*node);
        peers_reap(*node);
        check_caps(*node);
        Rns_Event ev{};
        ev.payload = payload.data();
        ev.payload_cap = payload.size();
        do {
            rns_event_poll(node, &ev, 0);
            if (ev.payload_len > payload.size()) std::abort();
        } while (ev.kind != RNS_EVENT_NONE);
    }
    rns_destination_destroy(dest);
    rns_node_destroy(node);
    return 0;
}
