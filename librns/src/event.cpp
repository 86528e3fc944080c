// The node's queue of events, and filling their records.
#include "internal.h"

#include <cstring>

Event_Item& event_push(Rns_Node& node, uint32_t kind) {
    node.events.emplace_back();
    node.events.back().record.kind = kind;
    return node.events.back();
}

void event_set_text(char* field, std::size_t width, std::string_view text) {
    std::size_t n = std::min(text.size(), width - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void event_set_link(Event_Item& ev, const Link_State& link) {
    std::memcpy(ev.record.link_id, link.id.data(), 16);
    ev.record.link_id_len = 16;
    std::memcpy(ev.record.destination, link.destination.data(), 16);
    ev.record.destination_len = 16;
}

void event_set_request(Event_Item& ev, const Id16& request_id) {
    std::memcpy(ev.record.request_id, request_id.data(), 16);
    ev.record.request_id_len = 16;
}

// Hands out the oldest event; the caller's payload buffer keeps its place in the record.
static void event_take(Rns_Node& node, Rns_Event& out) {
    uint8_t* payload = out.payload;
    uint64_t cap = payload ? out.payload_cap : 0;
    if (node.events.empty()) {
        std::memset(&out, 0, sizeof out);
        out.payload = payload;
        out.payload_cap = cap;
        return;
    }
    Event_Item item = std::move(node.events.front());
    node.events.pop_front();
    out = item.record;
    out.payload = payload;
    out.payload_cap = cap;
    uint64_t n = std::min<uint64_t>(item.payload.size(), cap);
    if (n) std::memcpy(payload, item.payload.data(), n);
    out.payload_len = n;
    out.truncated = item.payload.size() > cap ? 1 : 0;
}

// Frames are read only when no event waits, and a caller that drains events until none is left
// gets its "none" before the next batch is read: a peer that floods the bus cannot keep one drain
// going for ever.
extern "C" Rns_Status rns_event_poll(Rns_Node* node, Rns_Event* event, int32_t timeout_ms) {
    if (!node || !event) return RNS_STATUS_BAD_ARGUMENT;
    if (node->started && node->events.empty() && !node->draining) {
        key_files_retry();
        bus_flush(*node);
        bus_read(*node, std::max(timeout_ms, 0));
        links_tick(*node);
        peers_reap(*node);
    }
    event_take(*node, *event);
    node->draining = event->kind != RNS_EVENT_NONE;
    return RNS_STATUS_OK;
}
