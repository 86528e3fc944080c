/*
 * Converts between a list of peers and the msgpack bytes of the peer file. peers_encode writes an
 * outer array holding one nine-value array per peer. peers_decode reads that outer array, decodes
 * each element separately, and keeps only those that peer_from_value accepts, so one unusable
 * element costs only itself. Older seven-value elements are still accepted, with the two missing
 * fields derived.
 */
#include "store/peer_file.h"

#include "lxmf/msgpack.h"
#include "store/display_label.h"
#include "store/msgpack_array.h"

#include <algorithm>
#include <utility>

namespace {

// Each peer is written with nine values; elements of seven, lacking hops_known and key, are still
// read.
constexpr uint32_t PEER_FIELDS = 9;
constexpr std::size_t PEER_MIN_FIELDS = 7;

// True only for a Bin or Str of exactly `size` bytes, so a hash or key of the wrong length is
// never copied.
bool bytes_of_size(const Msgpack_Value& value, std::size_t size, std::span<const uint8_t>& out) {
    return (value.kind == Msgpack_Kind::Bin || value.kind == Msgpack_Kind::Str) &&
           value_as_bytes(value, out) && out.size() == size;
}

// Any integer, reduced to its low byte.
uint8_t low_byte(const Msgpack_Value& value) {
    if (value.kind == Msgpack_Kind::Int) return static_cast<uint8_t>(value.int_value & 0xff);
    if (value.kind == Msgpack_Kind::Uint) return static_cast<uint8_t>(value.uint_value & 0xff);
    return 0;
}

// Rejects the element only when it is not an array of at least seven values or its hash is not
// HASH_LENGTH bytes; other ill-fitting fields keep their defaults, except hops, which becomes 0.
bool peer_from_value(const Msgpack_Value& element, Peer_Entry& peer) {
    if (element.kind != Msgpack_Kind::Array || element.array_items.size() < PEER_MIN_FIELDS)
        return false;
    const std::vector<Msgpack_Value>& v = element.array_items;
    std::span<const uint8_t> bytes;
    if (!bytes_of_size(v[0], HASH_LENGTH, bytes)) return false;
    std::copy(bytes.begin(), bytes.end(), peer.hash.begin());
    if (bytes_of_size(v[1], HASH_LENGTH, bytes))
        std::copy(bytes.begin(), bytes.end(), peer.identity_hash.begin());
    int64_t n = 0;
    // Only kinds 1 and 2 are taken; any other number leaves the default kind.
    if (value_as_int(v[2], n) && (n == 1 || n == 2)) peer.kind = static_cast<Peer_Kind>(n);
    // Cleaned again: the file may have been edited by someone else.
    if (v[3].kind == Msgpack_Kind::Str) peer.name = sanitize_display_label(v[3].text_value);
    if (value_as_int(v[4], n)) peer.stamp_cost = n;
    peer.hops = low_byte(v[5]);
    double seen = 0;
    if (value_as_f64(v[6], seen)) peer.last_seen = seen;
    if (v.size() > 7 && v[7].kind == Msgpack_Kind::Bool) {
        peer.hops_known = v[7].bool_value;
    } else {
        // Without the flag, a nonzero hop count counts as known: hops 3 gives true, hops 0 gives
        // false.
        peer.hops_known = peer.hops != 0;
    }
    if (v.size() > 8 && bytes_of_size(v[8], PEER_KEY_LENGTH, bytes)) {
        Peer_Key key;
        std::copy(bytes.begin(), bytes.end(), key.begin());
        peer.key = key;
    }
    return true;
}

} // namespace

std::vector<uint8_t> peers_encode(std::span<const Peer_Entry> peers) {
    Msgpack_Writer w;
    writer_init(w);
    // Only a capacity hint: 16 bytes for the outer header and a guess of 96 per peer.
    w.bytes.reserve(16 + peers.size() * 96);
    write_array_header(w, static_cast<uint32_t>(peers.size()));
    for (const Peer_Entry& p : peers) {
        write_array_header(w, PEER_FIELDS);
        write_bin(w, p.hash);
        write_bin(w, p.identity_hash);
        write_int(w, static_cast<int64_t>(p.kind));
        write_str(w, p.name);
        // Nil stands in for an absent value, so every element keeps nine values at fixed
        // positions.
        if (p.stamp_cost) {
            write_int(w, *p.stamp_cost);
        } else {
            write_nil(w);
        }
        write_int(w, p.hops);
        write_f64(w, p.last_seen);
        write_bool(w, p.hops_known);
        if (p.key) {
            write_bin(w, *p.key);
        } else {
            write_nil(w);
        }
    }
    std::vector<uint8_t> bytes = std::move(w.bytes);
    writer_destroy(w);
    return bytes;
}

bool peers_decode(std::span<const uint8_t> bytes, std::vector<Peer_Entry>& out) {
    out.clear();
    Msgpack_Reader reader;
    uint64_t count = 0;
    if (!msgpack_own_file_start(reader, bytes, count)) return false;
    // A usable element takes at least 25 bytes.
    out.reserve(msgpack_room_for(reader, count, 25));
    Msgpack_Value element;
    for (uint64_t i = 0; i < count; i++) {
        // The elements before the damage are whole: they are kept.
        if (decode_value_depth(reader, 1, element) != Msgpack_Error::None) return false;
        Peer_Entry peer;
        if (peer_from_value(element, peer)) out.push_back(std::move(peer));
    }
    return true;
}

void peers_sort_newest_first(std::span<Peer_Entry> peers) {
    // Quadratic, and it swaps only on a strictly newer time. For example, times A1, B1, C2 end as
    // C2, B1, A1, so the equal A and B come out reversed.
    for (std::size_t i = 0; i < peers.size(); i++)
        for (std::size_t j = i + 1; j < peers.size(); j++)
            if (peers[j].last_seen > peers[i].last_seen) std::swap(peers[i], peers[j]);
}

void peers_destroy(std::vector<Peer_Entry>& peers) {
    peers.clear();
    // Also asks the vector to release its capacity, which clear alone keeps.
    peers.shrink_to_fit();
}
