/*
 * Keeps the in-memory hot set of peers heard by announce and answers lookups on it.
 * directory_upsert_at either refreshes the entry with that destination hash or appends a new one.
 * It raises version for visible changes and marks the directory unsaved. A new peer, or a new key
 * for a known one, makes the spill functions write the peer file. The lookups scan the entries
 * linearly.
 */
#include "store/peer_directory.h"
#include "lxmf/wall_clock.h"

#include "store/config.h"
#include "store/display_label.h"
#include "store/peer_file.h"

namespace {

Peer_Entry* find_hot(Directory& directory, const Hash& hash) {
    for (Peer_Entry& e : directory.entries)
        if (e.hash == hash) return &e;
    return nullptr;
}

const Peer_Entry* find_hot(const Directory& directory, const Hash& hash) {
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash) return &e;
    return nullptr;
}

} // namespace

void directory_init(Directory& directory) {
    directory = Directory{};
}

void directory_destroy(Directory& directory) {
    directory = Directory{};
}

void directory_upsert(Directory& directory, const Hash& hash, const Hash& identity_hash,
                      Peer_Kind kind, std::string_view name, std::optional<int64_t> stamp_cost,
                      uint8_t hops, const std::optional<Peer_Key>& key) {
    directory_upsert_at(directory, hash, identity_hash, kind, name, stamp_cost, hops,
                        wall_clock_seconds(), key);
}

void directory_upsert_at(Directory& directory, const Hash& hash, const Hash& identity_hash,
                         Peer_Kind kind, std::string_view name, std::optional<int64_t> stamp_cost,
                         uint8_t hops, double now, const std::optional<Peer_Key>& key) {
    // The cleaned form is what gets compared and stored, so the field keeps its cleaned-name rule.
    std::string clean = sanitize_display_label(name);
    // This is set even when nothing visible changes, because last_seen always moves and the next
    // save should write it.
    directory.unsaved = true;
    if (Peer_Entry* e = find_hot(directory, hash)) {
        bool changed = false;
        // An empty name never erases the one we know.
        if (!clean.empty() && clean != e->name) {
            e->name = std::move(clean);
            changed = true;
        }
        // Changes to identity or kind raise version, while the stamp cost, last_seen and hops are
        // overwritten without counting as visible changes.
        if (e->identity_hash != identity_hash || e->kind != kind) changed = true;
        e->identity_hash = identity_hash;
        e->stamp_cost = stamp_cost;
        e->last_seen = now;
        e->kind = kind;
        // Hops of 0 mean unknown here, so they never replace a known count.
        if (hops > 0) {
            e->hops = hops;
            e->hops_known = true;
        }
        if (changed) directory.version++;
        // A key learnt for a known peer is rare (once per peer), and must survive a crash.
        if (key && e->key != key) {
            // Comparing the optionals also counts a first key for a peer that had none as a
            // change.
            e->key = key;
            directory_save_all(directory);
        }
        return;
    }
    Peer_Entry entry;
    entry.hash = hash;
    entry.identity_hash = identity_hash;
    entry.name = std::move(clean);
    entry.stamp_cost = stamp_cost;
    entry.last_seen = now;
    entry.kind = kind;
    entry.hops = hops;
    entry.hops_known = hops != 0;
    entry.key = key;
    directory.entries.push_back(std::move(entry));
    directory.version++;
    // other_count grows only when a propagation node is added. A known peer that changes kind
    // leaves it as it was.
    if (kind == Peer_Kind::Propagation) directory.other_count++;
    // Every new peer rewrites the peer file (with the evicted peer, if any).
    directory_cap_and_save(directory);
}

void directory_set_hops(Directory& directory, const Hash& hash, uint8_t hops) {
    // 0 is the unknown value and is ignored. An unchanged known count returns without raising
    // version or marking the directory unsaved.
    if (hops == 0) return;
    Peer_Entry* e = find_hot(directory, hash);
    if (!e || (e->hops_known && e->hops == hops)) return;
    e->hops = hops;
    e->hops_known = true;
    directory.version++;
    directory.unsaved = true;
}

void directory_ensure_propagation_node(Directory& directory, const Config* config) {
    if (!config || !config->propagation_node) return;
    const Hash& node = *config->propagation_node;
    // A node that is already hot stays exactly as it was heard, name and kind included.
    if (find_hot(directory, node)) return;
    // A peer the file holds as something else stays what it was heard as: a
    // stand-in propagation node would hide that, and replace it at the next save.
    const std::optional<Peer_Kind> heard = directory_find_kind(directory, node);
    if (heard && heard != Peer_Kind::Propagation) return;
    // The node hash stands in as its own identity hash, and hops 0 leaves the count unknown. Being
    // new, the entry is written through the capping save.
    directory_upsert(directory, node, node, Peer_Kind::Propagation, "propagation", std::nullopt, 0);
}

int64_t directory_count_kind(const Directory& directory, Peer_Kind kind) {
    int64_t n = 0;
    for (const Peer_Entry& e : directory.entries)
        if (e.kind == kind) n++;
    return n;
}

std::optional<int64_t> directory_stamp_cost(const Directory& directory, const Hash& hash) {
    // Only hot entries are searched, and only a stored cost is returned.
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash && e.stamp_cost) return e.stamp_cost;
    return std::nullopt;
}

std::span<const uint8_t> directory_peer_key(const Directory& directory, const Hash& hash) {
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash && e.key) return std::span<const uint8_t>(*e.key);
    return {};
}

uint8_t directory_hops(const Directory& directory, const Hash& hash) {
    const Peer_Entry* e = find_hot(directory, hash);
    // This returns 0 both for a peer not in the hot set and for a hot one whose hops are unknown.
    return e ? e->hops : 0;
}

std::string directory_label(const Directory& directory, const Hash& hash) {
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash && !e.name.empty()) return e.name;
    // Falls back to hex for a peer outside the hot set or one heard without a name.
    return hash_hex(hash);
}

std::string config_propagation_label(const Config& config, const Directory& directory) {
    if (!config.propagation_node) return "none (select in Network > Propagation)";
    std::string hex = hash_hex(*config.propagation_node);
    std::string label = directory_label(directory, *config.propagation_node);
    // directory_label falls back to the hex itself, which is not shown twice. A named node gives
    // the hex, two spaces and then the name.
    if (!label.empty() && label != hex) return hex + "  " + label;
    return hex;
}

std::string peer_hops_label(const Peer_Entry& entry) {
    return hops_label(entry.hops, entry.hops_known);
}
