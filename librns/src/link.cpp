// Links: opening, establishment timeout, data, resources, closing and peers that vanish.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <set>

// Keeps each node's links in node.links under a 16-byte id, and drives them from opening to
// ending. An outbound link sends its request only once node.paths names a peer for its
// destination; until then links_tick retries each tick and asks for a path at most once a second,
// until the link's deadline. link_end is the one place a link leaves the map: it fails its pending
// requests, drops its answerable entries and either raises events or purges queued ones. Rns_Link
// handles hold only node and id, so a handle whose link has ended finds nothing.
Link_State* link_find(Rns_Node& node, const Id16& id) {
    auto it = node.links.find(id);
    return it == node.links.end() ? nullptr : &it->second;
}

// An expired path is erased here, on lookup; peer is written only on success, so the caller's
// value stays as it was otherwise.
bool path_lookup(Rns_Node& node, const Id16& destination, Peer& peer) {
    auto it = node.paths.find(destination);
    if (it == node.paths.end()) return false;
    if (now_realtime() > it->second.expires) {
        node.paths.erase(it);
        return false;
    }
    peer = it->second.peer;
    return true;
}

// Over PATHS_MAX, the oldest paths are cut to about three quarters of the limit: with a limit of
// 100 and 101 paths, the cut index is 101 − 75 = 26, and every path learned before the 27th-oldest
// stamp goes, leaving 75 (more on equal stamps). The destination just stored is kept even if the
// realtime clock stepped back.
void path_remember(Rns_Node& node, const Id16& destination, const Peer& peer) {
    double now = now_realtime();
    node.paths[destination] = Path{peer, now, now + PATH_LIFETIME};
    if (node.paths.size() <= PATHS_MAX) return;
    std::vector<double> learned;
    learned.reserve(node.paths.size());
    for (const auto& [dest, path] : node.paths) learned.push_back(path.learned);
    auto cut = learned.begin() + static_cast<std::ptrdiff_t>(node.paths.size() - PATHS_MAX * 3 / 4);
    std::nth_element(learned.begin(), cut, learned.end());
    double keep_from = *cut;
    std::erase_if(node.paths, [&](const auto& kv) {
        return kv.second.learned < keep_from && kv.first != destination;
    });
}

// The time is recorded before broadcasting so path_request_if_due can space later requests from
// it.
void path_request_broadcast(Rns_Node& node, const Id16& destination) {
    Bytes f = frame_begin(node, FRAME_PATH_REQUEST);
    put_bytes(f, destination);
    node.path_asked[destination] = now_monotonic();
    bus_broadcast(node, f);
}

// Path requests for one destination go out at most once a second, however many links wait.
static void path_request_if_due(Rns_Node& node, const Id16& destination) {
    auto asked = node.path_asked.find(destination);
    if (asked == node.path_asked.end() || now_monotonic() - asked->second >= 1.0)
        path_request_broadcast(node, destination);
}

// path_lookup writes the peer into link.peer, and every later frame of this link goes there.
// request_sent is set whatever bus_send returns, so links_tick does not send the request again.
void link_send_request_frame(Rns_Node& node, Link_State& link) {
    if (!path_lookup(node, link.destination, link.peer)) return;
    link.path_found = true;
    link.request_sent = true;
    Bytes f = frame_begin(node, FRAME_LINK_REQUEST);
    put_bytes(f, link.id);
    put_bytes(f, link.destination);
    bus_send(node, link.peer, std::move(f));
}

static void send_close(Rns_Node& node, const Link_State& link, std::string_view reason) {
    Bytes f = frame_begin(node, FRAME_LINK_CLOSE);
    put_bytes(f, link.id);
    put_u16(f, static_cast<uint16_t>(reason.size()));
    put_text(f, reason);
    bus_send(node, link.peer, std::move(f));
}

// Requests fail first, while the link still exists for event_set_link. LINK_CLOSED is raised only
// for outbound links. The link is erased last: afterwards the reference is dangling and callers
// must not touch it.
void link_end(Rns_Node& node, Link_State& link, const char* reason, bool notify) {
    Id16 id = link.id;
    for (auto it = node.requests.begin(); it != node.requests.end();) {
        if (it->second.link != id) {
            ++it;
            continue;
        }
        if (notify) {
            Event_Item& ev = event_push(node, RNS_EVENT_REQUEST_FAILED);
            event_set_link(ev, link);
            event_set_request(ev, it->first);
            event_set_text(ev.record.reason, sizeof ev.record.reason, "link closed");
        }
        it = node.requests.erase(it);
    }
    std::erase_if(node.answerable, [&](const auto& kv) { return kv.second == id; });
    if (notify && link.outbound) {
        Event_Item& ev = event_push(node, RNS_EVENT_LINK_CLOSED);
        event_set_link(ev, link);
        event_set_text(ev.record.reason, sizeof ev.record.reason, reason);
    }
    // A local close leaves no trace: events already queued for this link id are removed so none
    // arrive after it.
    if (!notify) {
        std::erase_if(node.events, [&](const Event_Item& ev) {
            return ev.record.link_id_len == 16 &&
                   std::memcmp(ev.record.link_id, id.data(), 16) == 0;
        });
    }
    node.links.erase(id);
}

// The peer is told first, then the link is ended here with events.
void link_drop(Rns_Node& node, Link_State& link, const char* reason) {
    send_close(node, link, reason);
    link_end(node, link, reason, true);
}

// Ids are gathered first because link_end erases from node.links, which would break iteration over
// it.
static void peer_links_end(Rns_Node& node, const Peer& peer, const char* reason) {
    std::vector<Id16> ended;
    for (auto& [id, link] : node.links)
        if (link.request_sent && link.peer.tag == peer.tag) ended.push_back(id);
    for (const Id16& id : ended)
        if (Link_State* link = link_find(node, id)) link_end(node, *link, reason, true);
}

// A gone peer also loses every path through it; a peer that is only not reading keeps its paths.
void peers_reap(Rns_Node& node) {
    while (!node.gone.empty()) {
        Peer peer = node.gone.back();
        node.gone.pop_back();
        peer_links_end(node, peer, "peer gone");
        std::erase_if(node.paths, [&](const auto& kv) { return kv.second.peer.tag == peer.tag; });
    }
    while (!node.not_reading.empty()) {
        Peer peer = node.not_reading.back();
        node.not_reading.pop_back();
        peer_links_end(node, peer, "peer not reading");
    }
}

// Counts inbound links; when this peer already has INBOUND_PER_PEER or more, the one heard least
// recently is closed to make room, only one per call. The answer is whether the remaining total is
// below INBOUND_TOTAL.
bool inbound_room(Rns_Node& node, const Peer& peer) {
    std::size_t total = 0, from_peer = 0;
    Link_State* quietest = nullptr;
    for (auto& [id, link] : node.links) {
        if (link.outbound) continue;
        total++;
        if (link.peer.tag != peer.tag) continue;
        from_peer++;
        if (!quietest || link.heard < quietest->heard) quietest = &link;
    }
    if (quietest && from_peer >= INBOUND_PER_PEER) {
        link_drop(node, *quietest, "too many links");
        total--;
    }
    return total < INBOUND_TOTAL;
}

// Drops incoming resources whose next part is overdue, and closes inbound links left idle.
static void expire_quiet(Rns_Node& node, double now) {
    std::vector<Id16> idle;
    for (auto& [id, link] : node.links) {
        // Resources stalled for LINK_TIMEOUT or longer are discarded without an event, on outbound
        // links too.
        std::erase_if(link.incoming,
                      [&](const auto& kv) { return now - kv.second.last_part >= LINK_TIMEOUT; });
        // Only inbound links expire when idle; ids are gathered because link_drop erases from the
        // map.
        if (!link.outbound && now - link.heard >= INBOUND_IDLE) idle.push_back(id);
    }
    for (const Id16& id : idle)
        if (Link_State* link = link_find(node, id)) link_drop(node, *link, "idle");
}

void links_tick(Rns_Node& node) {
    double now = now_monotonic();
    std::vector<Id16> expired;
    for (auto& [id, link] : node.links) {
        if (!link.outbound || link.established) continue;
        // An unestablished outbound link without a sent request tries the path lookup each tick;
        // failing that, a spaced path request goes out.
        if (!link.request_sent) {
            link_send_request_frame(node, link);
            if (!link.request_sent) path_request_if_due(node, link.destination);
        }
        if (now >= link.deadline) expired.push_back(id);
    }
    for (const Id16& id : expired) {
        Link_State* link = link_find(node, id);
        // The reason tells whether a path was ever found before the deadline set at open.
        if (link)
            link_end(node, *link,
                     link->path_found ? "link establishment timed out" : "unknown destination",
                     true);
    }
    for (auto it = node.requests.begin(); it != node.requests.end();) {
        if (now < it->second.deadline) {
            ++it;
            continue;
        }
        Event_Item& ev = event_push(node, RNS_EVENT_REQUEST_FAILED);
        // The event names the link only if it still exists.
        if (Link_State* link = link_find(node, it->second.link)) event_set_link(ev, *link);
        event_set_request(ev, it->first);
        event_set_text(ev.record.reason, sizeof ev.record.reason, "timeout");
        it = node.requests.erase(it);
    }
    expire_quiet(node, now);
    // A peer killed outright leaves its socket file behind: probe the peers of open links.
    if (now - node.last_probe >= PROBE_INTERVAL) {
        node.last_probe = now;
        // The set keeps each (tag, bus) once; dead peers are queued in node.gone for peers_reap,
        // not ended here.
        std::set<std::pair<Id16, std::size_t>> peers;
        for (auto& [id, link] : node.links)
            if (link.request_sent) peers.emplace(link.peer.tag, link.peer.bus);
        for (const auto& [tag, bus] : peers)
            if (!bus_peer_alive(node, Peer{tag, bus})) node.gone.push_back(Peer{tag, bus});
    }
}

// Splits data into CHUNK_SIZE parts, each carrying the total size and its offset; for 2.5 chunks,
// three frames go at offsets 0, CHUNK_SIZE and 2×CHUNK_SIZE, the last half full. The do-while
// sends one empty part for empty data. The first failed send returns false, with earlier parts
// already sent.
bool send_parts(Rns_Node& node, Link_State& link, uint8_t kind, const Id16& request_id,
                std::string_view name, std::span<const uint8_t> data) {
    Id16 resource = random_id();
    uint64_t offset = 0;
    do {
        std::size_t n = std::min<std::size_t>(CHUNK_SIZE, data.size() - offset);
        Bytes f = frame_begin(node, FRAME_RESOURCE_PART);
        f.reserve(f.size() + 100 + name.size() + n);
        put_bytes(f, link.id);
        put_bytes(f, resource);
        put_bytes(f, request_id);
        f.push_back(kind);
        put_u64(f, data.size());
        put_u64(f, offset);
        put_u16(f, static_cast<uint16_t>(name.size()));
        put_text(f, name);
        put_bytes(f, data.subspan(offset, n));
        if (!bus_send(node, link.peer, std::move(f))) return false;
        offset += n;
    } while (offset < data.size());
    return true;
}

static Link_State* handle_link(Rns_Link* handle) {
    return handle && handle->node ? link_find(*handle->node, handle->id) : nullptr;
}

// The link is stored even without a path yet; links_tick keeps trying until its deadline. The
// handle is heap-allocated and tracked in node->handles until rns_link_close deletes it.
extern "C" Rns_Link* rns_link_open(Rns_Node* node, const uint8_t* destination_hash) {
    if (!node || !destination_hash || !node->started) return nullptr;
    Link_State state;
    state.id = random_id();
    state.destination = to_id(destination_hash);
    state.outbound = true;
    state.deadline = now_monotonic() + LINK_TIMEOUT;
    Link_State& link = node->links[state.id] = state;
    link_send_request_frame(*node, link);
    if (!link.request_sent) path_request_if_due(*node, link.destination);
    auto* handle = new Rns_Link{node, state.id};
    node->handles.push_back(handle);
    return handle;
}

// id_len is set to 16 before the capacity check, so a caller with too small a buffer learns the
// size needed. The id comes from the handle, so it works after the link ends.
extern "C" Rns_Status rns_link_id(Rns_Link* link, uint8_t* id, uint64_t id_cap, uint64_t* id_len) {
    if (!link || !id_len || (!id && id_cap)) return RNS_STATUS_BAD_ARGUMENT;
    *id_len = 16;
    if (id_cap < 16) return RNS_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(id, link->id.data(), 16);
    return RNS_STATUS_OK;
}

extern "C" Rns_Status rns_link_send(Rns_Link* handle, const uint8_t* data, uint64_t data_len) {
    // Arguments and size are checked before the link, so a bad call reports BAD_ARGUMENT or
    // TOO_LARGE even on an ended link.
    if (!data || data_len == 0) return RNS_STATUS_BAD_ARGUMENT;
    if (data_len > LINK_MTU) return RNS_STATUS_TOO_LARGE;
    Link_State* link = handle_link(handle);
    if (!link || !link->established) return RNS_STATUS_NOT_FOUND;
    Bytes f = frame_begin(*handle->node, FRAME_LINK_DATA);
    put_bytes(f, link->id);
    put_bytes(f, as_span(data, data_len));
    return bus_send(*handle->node, link->peer, std::move(f)) ? RNS_STATUS_OK
                                                             : RNS_STATUS_NOT_RUNNING;
}

extern "C" Rns_Status rns_link_send_resource(Rns_Link* handle, const uint8_t* data,
                                             uint64_t data_len, const char* name) {
    // Empty data with a null pointer is accepted, and a null name counts as empty; names are
    // limited to 255 bytes.
    if (!data && data_len) return RNS_STATUS_BAD_ARGUMENT;
    if (data_len > RESOURCE_MAX) return RNS_STATUS_TOO_LARGE;
    std::string_view n = name ? name : "";
    if (n.size() > 255) return RNS_STATUS_TOO_LARGE;
    Link_State* link = handle_link(handle);
    if (!link || !link->established) return RNS_STATUS_NOT_FOUND;
    return send_parts(*handle->node, *link, PART_RESOURCE, Id16{}, n, as_span(data, data_len))
               ? RNS_STATUS_OK
               : RNS_STATUS_NOT_RUNNING;
}

extern "C" void rns_link_close(Rns_Link* handle) {
    if (!handle) return;
    if (Rns_Node* node = handle->node) {
        if (Link_State* link = link_find(*node, handle->id)) {
            // Only a link whose request went out is known to the peer, so only then is it told.
            if (link->request_sent) send_close(*node, *link, "");
            // notify false raises no events and purges queued ones for this link.
            link_end(*node, *link, "", false);
        }
        std::erase(node->handles, handle);
    }
    delete handle;
}

// Answers a link request that this node does not take.
void link_refuse(Rns_Node& node, const Peer& peer, const Id16& id, const char* reason) {
    // A temporary state carries just the id and peer that send_close needs; nothing enters
    // node.links.
    Link_State link;
    link.id = id;
    link.peer = peer;
    send_close(node, link, reason);
}

void links_close_all(Rns_Node& node) {
    for (auto& [id, link] : node.links)
        if (link.request_sent || !link.outbound) send_close(node, link, "");
    node.links.clear();
    node.requests.clear();
    node.answerable.clear();
}
