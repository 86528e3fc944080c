// Nodes and identities: creation, start, stop and the identity file.
#include "internal.h"

#include <time.h>

#include <cstring>
#include <fstream>
#include <iterator>

// Reads the config into the node's buses; a null path is passed on as an empty string. When
// config_read fails, the unique_ptr frees the half-built node and the caller gets null. Otherwise
// the caller owns the node until rns_node_destroy.
extern "C" Rns_Node* rns_node_create(const char* config_path) {
    auto node = std::make_unique<Rns_Node>();
    if (!config_read(config_path ? config_path : "", node->buses)) return nullptr;
    return node.release();
}

extern "C" Rns_Status rns_node_set_identity(Rns_Node* node, Rns_Identity* identity) {
    if (!node || !identity) return RNS_STATUS_BAD_ARGUMENT;
    // The node keeps its own copy of the identity, so the caller may still destroy theirs with
    // rns_identity_destroy.
    node->identity = std::make_unique<Rns_Identity>(*identity);
    return RNS_STATUS_OK;
}

extern "C" Rns_Status rns_node_start(Rns_Node* node) {
    if (!node) return RNS_STATUS_BAD_ARGUMENT;
    // Starting a started node changes nothing and still reports success.
    if (node->started) return RNS_STATUS_OK;
    // Each start takes a new random tag. receive_frame drops any frame whose sender tag equals it,
    // so the node never handles its own broadcasts.
    node->tag = random_id();
    // When the bus cannot be opened, started stays false, so stop and path requests treat the node
    // as not running.
    if (!bus_open(*node)) return RNS_STATUS_NOT_RUNNING;
    node->started = true;
    key_files_attach(*node);
    // Peers answer a HELLO by sending the last announce of each of their destinations, so a fresh
    // node learns paths without waiting.
    bus_broadcast(*node, frame_begin(*node, FRAME_HELLO));
    return RNS_STATUS_OK;
}

extern "C" void rns_node_stop(Rns_Node* node) {
    if (!node || !node->started) return;
    // Queued frames get up to two seconds to go out, retried every 2 ms. The loop leaves early
    // once nothing is pending, so a stalled bus costs at most the two seconds.
    double until = now_monotonic() + 2.0;
    for (;;) {
        bus_flush(*node);
        if (!bus_pending(*node) || now_monotonic() >= until) break;
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    // Links, bus and key files are shut before the queues are cleared, so a later rns_node_start
    // begins with no stale events or peer lists.
    links_close_all(*node);
    bus_close(*node);
    key_files_detach(*node);
    node->started = false;
    node->events.clear();
    node->draining = false;
    node->gone.clear();
    node->not_reading.clear();
}

extern "C" void rns_node_destroy(Rns_Node* node) {
    if (!node) return;
    rns_node_stop(node);
    // Destinations and link handles live on after the node, so their back pointers are nulled
    // before it is freed.
    for (Rns_Destination* d : node->destinations) d->node = nullptr;
    for (Rns_Link* l : node->handles) l->node = nullptr;
    delete node;
}

extern "C" Rns_Status rns_node_refresh_paths(Rns_Node* node, const uint8_t* hashes,
                                             uint64_t count) {
    if (!node || (count && !hashes)) return RNS_STATUS_BAD_ARGUMENT;
    // hashes holds count packed 16-byte hashes; for count 3, bytes 0, 16 and 32 start the three.
    // Hashes with no path are ignored.
    for (uint64_t i = 0; i < count; i++) node->paths.erase(to_id(hashes + 16 * i));
    return RNS_STATUS_OK;
}

extern "C" Rns_Identity* rns_identity_load(const char* path) {
    if (!path || !*path) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a file of exactly 64 bytes is taken as a key. The read buffer is zeroed once the key is
    // copied into the identity.
    if (data.size() != 64) return nullptr;
    auto id = std::make_unique<Rns_Identity>();
    std::memcpy(id->private_key, data.data(), 64);
    std::fill(data.begin(), data.end(), 0);
    return identity_derive(*id) ? id.release() : nullptr;
}

extern "C" void rns_identity_destroy(Rns_Identity* identity) {
    if (!identity) return;
    // The private key is wiped before the memory is released.
    std::memset(identity->private_key, 0, sizeof identity->private_key);
    delete identity;
}

extern "C" Rns_Status rns_path_request(Rns_Node* node, const uint8_t* destination_hash) {
    if (!node || !destination_hash) return RNS_STATUS_BAD_ARGUMENT;
    if (!node->started) return RNS_STATUS_NOT_RUNNING;
    path_request_broadcast(*node, to_id(destination_hash));
    return RNS_STATUS_OK;
}

extern "C" Rns_Status rns_path_table(Rns_Node* node, Rns_Path_Info* records, uint64_t capacity,
                                     uint64_t* count, int32_t /*filter*/) {
    // records may be null only when capacity is 0, which lets a caller first ask for the count.
    // Expired paths are dropped before counting.
    if (!node || !count || (!records && capacity)) return RNS_STATUS_BAD_ARGUMENT;
    double now = now_realtime();
    std::erase_if(node->paths, [&](const auto& kv) { return now > kv.second.expires; });
    uint64_t i = 0;
    for (const auto& [dest, path] : node->paths) {
        if (i < capacity) {
            Rns_Path_Info& rec = records[i];
            std::memset(&rec, 0, sizeof rec);
            std::memcpy(rec.destination, dest.data(), 16);
            rec.destination_len = 16;
            std::memcpy(rec.next_hop, path.peer.tag.data(), 16);
            rec.next_hop_len = 16;
            rec.hops = 1;
            const std::string& name = node->buses[path.peer.bus].name;
            event_set_text(rec.interface, sizeof rec.interface, name);
            rec.learned = path.learned;
            rec.expires = path.expires;
        }
        i++;
    }
    *count = i;
    // count is the full number of live paths even when fewer fit. For example, with 5 paths and
    // capacity 3, the first three records are filled, count is 5, and BUFFER_TOO_SMALL is
    // returned.
    return i > capacity ? RNS_STATUS_BUFFER_TOO_SMALL : RNS_STATUS_OK;
}

extern "C" Rns_Status rns_interfaces(Rns_Node* node, Rns_Interface_Info* records, uint64_t capacity,
                                     uint64_t* count) {
    if (!node || !count || (!records && capacity)) return RNS_STATUS_BAD_ARGUMENT;
    uint64_t n = node->buses.size();
    for (uint64_t i = 0; i < n && i < capacity; i++) {
        const Bus& bus = node->buses[i];
        Rns_Interface_Info& rec = records[i];
        std::memset(&rec, 0, sizeof rec);
        event_set_text(rec.name, sizeof rec.name, bus.name);
        event_set_text(rec.type, sizeof rec.type, "UnixBus");
        // A bus counts as online while its descriptor is open; every bus is reported as enabled.
        rec.online = bus.fd >= 0;
        rec.enabled = 1;
        rec.rx_bytes = bus.rx_bytes;
        rec.tx_bytes = bus.tx_bytes;
        rec.rx_packets = bus.rx_packets;
        rec.tx_packets = bus.tx_packets;
    }
    *count = n;
    return n > capacity ? RNS_STATUS_BUFFER_TOO_SMALL : RNS_STATUS_OK;
}
