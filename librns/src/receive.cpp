// Frames from the bus: checked, then turned into state changes and events.
#include "internal.h"

#include <algorithm>
#include <cstring>

// Linear search over the node's destinations; null when none has this hash.
Rns_Destination* destination_find(Rns_Node& node, const Id16& hash) {
    for (Rns_Destination* d : node.destinations)
        if (d->hash == hash) return d;
    return nullptr;
}

static void send_announce(Rns_Node& node, const Peer& peer, const Rns_Destination& d) {
    // Only a destination that has announced before can answer. Its stored announce body is re-sent
    // unchanged to the one peer that asked.
    if (d.last_announce.empty()) return;
    Bytes f = frame_begin(node, FRAME_ANNOUNCE);
    put_bytes(f, d.last_announce);
    bus_send(node, peer, std::move(f));
}

// Body layout: 16-byte destination, 64-byte key, 10-byte name hash, 10 bytes that are skipped, u32
// app-data length, the app data, then a 64-byte signature. Nothing may follow the signature.
static void on_announce(Rns_Node& node, const Peer& peer, Reader& r) {
    auto body = r.rest;
    Id16 dest;
    r.id(dest);
    auto key = r.take(64);
    auto name_hash = r.take(10);
    r.take(10);
    uint32_t app_len = r.u32();
    auto app = r.take(app_len);
    auto sig = r.take(64);
    if (!r.ok || !r.rest.empty()) return;
    // The signature covers the first 16+64+10+10 = 100 bytes plus the app data, but not the length
    // field. The r.ok check above guarantees the body holds those 100 bytes.
    Bytes signed_part(body.begin(), body.begin() + 16 + 64 + 10 + 10);
    put_bytes(signed_part, app);
    auto identity = sha256(key);
    // The identity is the SHA-256 of the whole 64-byte key, and the destination must hash from it
    // and the name hash. The signature is checked with key bytes 32 to 63.
    if (destination_hash(name_hash, identity) != dest ||
        !ed25519_verify(key.data() + 32, signed_part, sig.data())) {
        debug_log("announce with a bad signature or hash dropped");
        return;
    }
    path_remember(node, dest, peer);
    // Kept on the bus it came from, so the user's programs there can still encrypt for it later.
    keys_remember(dest, key.data(), false);
    key_file_add(node.buses[peer.bus].dir, dest, name_hash, key);
    Event_Item& ev = event_push(node, RNS_EVENT_ANNOUNCE);
    std::memcpy(ev.record.destination, dest.data(), 16);
    ev.record.destination_len = 16;
    std::memcpy(ev.record.identity_hash, identity.data(), 16);
    ev.record.identity_hash_len = 16;
    ev.record.hops = 1;
    ev.payload.assign(app.begin(), app.end());
    // Outbound links still waiting for a path to this destination send their request now that one
    // is known.
    for (auto& [id, link] : node.links)
        if (link.outbound && !link.request_sent && link.destination == dest)
            link_send_request_frame(node, link);
}

static void on_link_request(Rns_Node& node, const Peer& peer, Reader& r) {
    Id16 id, dest;
    r.id(id);
    r.id(dest);
    // A request repeating the id of a link already held is ignored rather than refused, so the
    // existing link is left alone.
    if (!r.ok || node.links.count(id)) return;
    Rns_Destination* d = destination_find(node, dest);
    if (!d || !d->inbound) {
        link_refuse(node, peer, id, "unknown destination");
        return;
    }
    if (!inbound_room(node, peer)) {
        link_refuse(node, peer, id, "too many links");
        return;
    }
    Link_State link;
    link.id = id;
    link.destination = dest;
    link.peer = peer;
    // On the accepting side the link is complete at once: no accept is awaited, so every stage
    // flag is set.
    link.established = link.request_sent = link.path_found = true;
    link.heard = now_monotonic();
    node.links[id] = link;
    Bytes f = frame_begin(node, FRAME_LINK_ACCEPT);
    put_bytes(f, id);
    bus_send(node, peer, std::move(f));
}

// The link a frame names, when the frame comes from that link's peer.
static Link_State* peer_link(Rns_Node& node, const Peer& peer, Reader& r) {
    Id16 id;
    if (!r.id(id)) return nullptr;
    Link_State* link = link_find(node, id);
    if (!link || !link->request_sent || link->peer.tag != peer.tag) return nullptr;
    link->heard = now_monotonic();
    return link;
}

static void on_link_accept(Rns_Node& node, const Peer& peer, Reader& r) {
    Link_State* link = peer_link(node, peer, r);
    // Only an outbound link not yet established takes an accept, so a repeated accept raises no
    // second event.
    if (!link || !link->outbound || link->established) return;
    link->established = true;
    Event_Item& ev = event_push(node, RNS_EVENT_LINK_ESTABLISHED);
    event_set_link(ev, *link);
    ev.record.hops = 1;
}

static void on_link_close(Rns_Node& node, const Peer& peer, Reader& r) {
    Link_State* link = peer_link(node, peer, r);
    // The reason is read before the link check so that r.ok covers it. An empty or unprintable
    // reason falls back to a fixed text.
    uint16_t n = r.u16();
    auto reason = r.take(n);
    if (!link || !r.ok) return;
    std::string text = printable(reason, 255);
    link_end(node, *link, text.empty() ? "link closed by peer" : text.c_str(), true);
}

static void on_link_data(Rns_Node& node, const Peer& peer, Reader& r) {
    Link_State* link = peer_link(node, peer, r);
    if (!link || !link->established) return;
    Event_Item& ev = event_push(node, RNS_EVENT_LINK_PACKET);
    event_set_link(ev, *link);
    ev.payload.assign(r.rest.begin(), r.rest.end());
}

static void answer_failed(Rns_Node& node, const Link_State& link, const Id16& request,
                          std::string_view reason) {
    Bytes f = frame_begin(node, FRAME_RESPONSE);
    put_bytes(f, link.id);
    put_bytes(f, request);
    // Status byte 1 marks a failure whose reason text follows; on_response treats any nonzero
    // status this way.
    f.push_back(1);
    put_text(f, reason);
    bus_send(node, link.peer, std::move(f));
}

static void on_request(Rns_Node& node, const Peer& peer, Reader& r) {
    Link_State* link = peer_link(node, peer, r);
    Id16 request;
    r.id(request);
    uint16_t n = r.u16();
    auto path = r.take(n);
    // Requests are served only on links this node accepted. Any request that cannot be handled
    // gets a failure response instead of an event.
    if (!link || !r.ok || link->outbound) return;
    Rns_Destination* d = destination_find(node, link->destination);
    if (!d || d->handlers.empty()) return answer_failed(node, *link, request, "no request handler");
    // The path is copied as text into request_path, so it must be 1 to 255 bytes long with no NUL
    // inside.
    if (path.empty() || path.size() > 255 || std::memchr(path.data(), 0, path.size()))
        return answer_failed(node, *link, request, "invalid request path");
    // Remembers which link a request arrived on, so the answer can go back over it.
    node.answerable[request] = link->id;
    Event_Item& ev = event_push(node, RNS_EVENT_REQUEST);
    event_set_link(ev, *link);
    event_set_request(ev, request);
    std::string text(path.begin(), path.end());
    event_set_text(ev.record.request_path, sizeof ev.record.request_path, text);
    ev.payload.assign(r.rest.begin(), r.rest.end());
}

// A request this node asked on the given link and still waits for.
static bool request_waiting(Rns_Node& node, const Link_State& link, const Id16& request) {
    auto it = node.requests.find(request);
    // The request must also have been asked on this very link; a response naming it from another
    // link is ignored.
    return it != node.requests.end() && it->second.link == link.id;
}

static void on_response(Rns_Node& node, const Peer& peer, Reader& r) {
    Link_State* link = peer_link(node, peer, r);
    Id16 request;
    r.id(request);
    uint8_t status = r.u8();
    if (!link || !r.ok || !request_waiting(node, *link, request)) return;
    node.requests.erase(request);
    // Status 0 delivers the rest as the response payload. Any other status turns the rest into a
    // printable failure reason of at most 255 characters.
    Event_Item& ev = event_push(node, status == 0 ? RNS_EVENT_RESPONSE : RNS_EVENT_REQUEST_FAILED);
    event_set_link(ev, *link);
    event_set_request(ev, request);
    if (status == 0) {
        ev.payload.assign(r.rest.begin(), r.rest.end());
    } else {
        std::string reason = printable(r.rest, 255);
        event_set_text(ev.record.reason, sizeof ev.record.reason, reason);
    }
}

static void conclude(Rns_Node& node, Link_State& link, Incoming& in) {
    // A PART_RESPONSE completes as a response event; PART_RESOURCE and PART_FILE complete as a
    // concluded resource. Both request-bound kinds also close out the request they answer.
    uint32_t kind = in.kind == PART_RESPONSE ? RNS_EVENT_RESPONSE : RNS_EVENT_RESOURCE_CONCLUDED;
    Event_Item& ev = event_push(node, kind);
    event_set_link(ev, link);
    if (in.kind != PART_RESOURCE) {
        event_set_request(ev, in.request_id);
        node.requests.erase(in.request_id);
    }
    event_set_text(ev.record.request_path, sizeof ev.record.request_path, in.name);
    // The gathered bytes move into the event; the caller erases the emptied entry right after.
    ev.payload = std::move(in.data);
}

// Whether a resource of the given total fits the caps for incoming resources.
static bool incoming_room(const Rns_Node& node, const Link_State& link, uint64_t total) {
    // The new resource must itself fit RESOURCE_MAX, and the link must hold fewer than
    // INCOMING_LINK_COUNT. The count across all links, and the bytes already announced on this
    // link and on the node plus this total, must also stay within their caps.
    if (total > RESOURCE_MAX || link.incoming.size() >= INCOMING_LINK_COUNT) return false;
    std::size_t count = 0;
    uint64_t on_link = 0, on_node = 0;
    for (const auto& [id, other] : node.links) {
        for (const auto& [resource, in] : other.incoming) {
            count++;
            on_node += in.total;
            if (&other == &link) on_link += in.total;
        }
    }
    return count < INCOMING_TOTAL_COUNT && on_link + total <= INCOMING_LINK_BYTES &&
           on_node + total <= INCOMING_TOTAL_BYTES;
}

static void on_resource_part(Rns_Node& node, const Peer& peer, Reader& r) {
    Link_State* link = peer_link(node, peer, r);
    Id16 resource, request;
    r.id(resource);
    r.id(request);
    uint8_t kind = r.u8();
    uint64_t total = r.u64();
    uint64_t offset = r.u64();
    uint16_t name_len = r.u16();
    auto name = r.take(name_len);
    auto chunk = r.rest;
    if (!link || !link->established || !r.ok) return;
    // Response and file parts belong to a request this node is waiting for; plain resource parts
    // stand alone.
    bool for_request = kind == PART_RESPONSE || kind == PART_FILE;
    auto found = link->incoming.find(resource);
    // A part of unknown kind, or one for a request no longer awaited, also discards whatever was
    // gathered under its resource id.
    if ((kind != PART_RESOURCE && !for_request) ||
        (for_request && !request_waiting(node, *link, request))) {
        if (found != link->incoming.end()) link->incoming.erase(found);
        return;
    }
    if (found == link->incoming.end()) {
        // A resource is only started by its first part; a later part of an unknown resource is
        // dropped.
        if (offset != 0) return;
        if (!incoming_room(node, *link, total)) {
            debug_log("resource of %llu bytes past the caps: link closed",
                      static_cast<unsigned long long>(total));
            // Going past the caps ends the whole link, not just this resource.
            return link_drop(node, *link, "resource too large");
        }
        Incoming in;
        in.kind = kind;
        in.request_id = request;
        in.total = total;
        in.name.assign(name.begin(), name.end());
        // Within the caps; the pages are touched only as parts arrive.
        in.data.reserve(total);
        found = link->incoming.emplace(resource, std::move(in)).first;
    }
    Incoming& in = found->second;
    // Parts must arrive in order and agree with the first part's kind and total. For example, with
    // total 1000 and 600 bytes held, the next part must have offset 600 and at most 400 bytes. Any
    // mismatch throws away all gathered data. Since offset must equal the bytes held, which never
    // exceed total, total - offset cannot wrap.
    if (in.kind != kind || in.total != total || offset != in.data.size() ||
        chunk.size() > total - offset) {
        link->incoming.erase(found);
        return;
    }
    put_bytes(in.data, chunk);
    in.last_part = now_monotonic();
    Event_Item& ev = event_push(node, RNS_EVENT_RESOURCE_PROGRESS);
    event_set_link(ev, *link);
    if (for_request) event_set_request(ev, request);
    // A resource completes once its bytes reach the total. A first part with total 0 and an empty
    // chunk therefore concludes at once.
    if (in.data.size() == in.total) {
        conclude(node, *link, in);
        link->incoming.erase(found);
    }
}

static void on_packet(Rns_Node& node, Reader& r) {
    Id16 dest;
    if (!r.id(dest)) return;
    Rns_Destination* d = destination_find(node, dest);
    // Plain packets carry no peer check and reach only destinations that accept inbound traffic.
    if (!d || !d->inbound) return;
    Event_Item& ev = event_push(node, RNS_EVENT_PACKET);
    std::memcpy(ev.record.destination, dest.data(), 16);
    ev.record.destination_len = 16;
    ev.payload.assign(r.rest.begin(), r.rest.end());
}

void receive_frame(Rns_Node& node, std::size_t bus, std::span<const uint8_t> frame) {
    static const uint8_t magic[8] = {'Q', 'R', 'B', '1', 0, 0, 0, 0};
    // Bytes 0 to 3 and 5 to 7 must match the magic, byte 4 is the frame type, and the sender's tag
    // starts at byte 8. Anything else is dropped silently.
    if (frame.size() < HEADER_SIZE || std::memcmp(frame.data(), magic, 4) != 0 ||
        std::memcmp(frame.data() + 5, magic + 5, 3) != 0)
        return;
    Peer peer{to_id(frame.data() + 8), bus};
    if (peer.tag == node.tag) return;
    Reader r{frame.subspan(HEADER_SIZE)};
    switch (frame[4]) {
    case FRAME_ANNOUNCE: on_announce(node, peer, r); break;
    case FRAME_PATH_REQUEST: {
        Id16 dest;
        // A path request is answered only when this node holds the destination, and only with its
        // last announce.
        Rns_Destination* d = r.id(dest) ? destination_find(node, dest) : nullptr;
        if (d) send_announce(node, peer, *d);
        break;
    }
    case FRAME_LINK_REQUEST: on_link_request(node, peer, r); break;
    case FRAME_LINK_ACCEPT: on_link_accept(node, peer, r); break;
    case FRAME_LINK_CLOSE: on_link_close(node, peer, r); break;
    case FRAME_LINK_DATA: on_link_data(node, peer, r); break;
    case FRAME_REQUEST: on_request(node, peer, r); break;
    case FRAME_RESPONSE: on_response(node, peer, r); break;
    case FRAME_RESOURCE_PART: on_resource_part(node, peer, r); break;
    case FRAME_PACKET: on_packet(node, r); break;
    case FRAME_HELLO:
        // A HELLO comes from a node that has just started, and it gets an announce for each
        // destination that has one.
        for (Rns_Destination* d : node.destinations) send_announce(node, peer, *d);
        break;
    default: debug_log("frame of unknown type %d dropped", frame[4]);
    }
}
