#include "net/paths.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/session.h"

namespace {

// More paths than any real table holds: a library that reports more is not believed.
constexpr uint64_t PATH_TABLE_READ_LIMIT = 1 << 18;

// Reads the library's path table, at most `limit` records; with no limit, all of it, reading
// again with room for every path when the first read did not fit. An empty list when the read
// fails.
std::vector<Rns_Path_Info> read_path_table(Rns_Node* node, bool& ok,
                                           std::size_t limit = PATH_TABLE_READ_LIMIT) {
    std::vector<Rns_Path_Info> records(std::min<std::size_t>(PATH_TABLE_READ_CAPACITY, limit));
    uint64_t count = 0;
    Rns_Status st = path_table(node, records, -1, count);
    // A table that grows between reads is read again, a few times at most.
    for (int tries = 0; st == rns_status::Buffer_Too_Small && records.size() < limit && tries < 3;
         ++tries) {
        records.assign(static_cast<std::size_t>(std::min<uint64_t>(count + 64, limit)), {});
        st = path_table(node, records, -1, count);
    }
    ok = st == rns_status::Ok || st == rns_status::Buffer_Too_Small;
    records.resize(ok ? static_cast<std::size_t>(std::min<uint64_t>(count, records.size())) : 0);
    return records;
}

void copy_hash(Hash& out, const uint8_t* bytes, uint64_t length) {
    out.fill(0);
    std::memcpy(out.data(), bytes, static_cast<std::size_t>(std::min<uint64_t>(length, 16)));
}

} // namespace

bool path_table_lookup(Rns_Node* node, const Hash& destination, uint8_t& hops) {
    hops = 0;
    bool ok = false;
    for (const auto& r : read_path_table(node, ok)) {
        if (r.destination_len == 16 &&
            std::memcmp(r.destination, destination.data(), destination.size()) == 0) {
            hops = r.hops;
            return true;
        }
    }
    return false;
}

uint8_t session_find_path(Session& session, const Hash& destination, bool ask, bool& found) {
    found = false;
    if (!session.open) return 0;
    const int64_t now = session_now_ns(session);
    Path_Cache_Entry entry;
    uint8_t hops = 0;
    if (path_cache_lookup(session.path_cache, destination, now, entry)) {
        if (path_table_lookup(session.node, destination, hops)) {
            if (hops > 0) {
                for (auto& e : session.path_cache) {
                    if (e.valid && e.destination == destination) e.hops = hops;
                }
            }
            found = true;
            return hops > 0 ? hops : entry.hops;
        }
        path_cache_forget(session.path_cache, destination);
    }
    if (path_table_lookup(session.node, destination, hops)) {
        path_cache_record(session.path_cache, destination, hops, now);
        found = true;
        return hops;
    }
    if (ask) path_request(session.node, destination);
    return 0;
}

void session_refresh_path(Session& session, const Hash& destination) {
    if (!session.open) return;
    const Rns_Id one[1] = {destination};
    node_refresh_paths(session.node, one);
    path_request(session.node, destination);
}

bool session_list_paths(Session& session, std::span<Path_Table_Entry> out, std::size_t& count) {
    count = 0;
    if (!session.open || !session.node || out.empty()) return false;
    bool ok = false;
    // The listing shows what fits; lookups read the whole table.
    auto records = read_path_table(session.node, ok, out.size());
    if (!ok) return false;
    const std::size_t n = std::min(records.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = records[i];
        auto& e = out[i];
        copy_hash(e.destination, r.destination, r.destination_len);
        copy_hash(e.next_hop, r.next_hop, r.next_hop_len);
        e.has_next_hop = r.next_hop_len > 0;
        e.hops = r.hops;
        e.interface = std::string(fixed_cstring_to_string(r.interface, sizeof r.interface));
        e.learned = r.learned;
        e.expires = r.expires;
    }
    count = n;
    return true;
}
