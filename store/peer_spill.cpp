#include "store/config.h"
#include "store/file_read.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/peer_file.h"

#include <unordered_set>

namespace {

struct Hash_Hasher {
    std::size_t operator()(const Hash& h) const {
        std::size_t v = 0;
        for (std::size_t i = 0; i < sizeof v; i++) v = (v << 8) | h[i];
        return v;
    }
};

std::string parent_dir(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Removes the peer with the smallest last_seen (the earliest of equals) while over the limit.
void drop_oldest_over_limit(std::vector<Peer_Entry>& peers) {
    while (peers.size() > PEER_SPILL_LIMIT) {
        std::size_t victim = 0;
        for (std::size_t i = 1; i < peers.size(); i++)
            if (peers[i].last_seen < peers[victim].last_seen) victim = i;
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(victim));
    }
}

Peer_Entry copy_without_key(const Peer_Entry& e) {
    Peer_Entry c = e;
    c.key.reset();
    return c;
}

} // namespace

Peer_File_Read peers_file_read(const std::string& path, std::vector<Peer_Entry>& out) {
    out.clear();
    if (path.empty()) return Peer_File_Read::Missing;
    std::string bytes;
    switch (file_read_all(path, bytes)) {
    case File_Read_Status::Missing: return Peer_File_Read::Missing;
    case File_Read_Status::Failed: return Peer_File_Read::Unreadable;
    case File_Read_Status::Ok: break;
    }
    std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (peers_decode(view, out)) return Peer_File_Read::Loaded;
    // Keep the damaged file for the user before a fresh one replaces it.
    return file_set_aside(path) ? Peer_File_Read::Set_Aside : Peer_File_Read::Unreadable;
}

std::vector<Peer_Entry> peers_spill_load_all(const std::string& path) {
    std::vector<Peer_Entry> peers;
    peers_file_read(path, peers);
    return peers;
}

bool peers_spill_save_all(const std::string& path, std::span<const Peer_Entry> peers) {
    if (path.empty()) return false;
    make_dirs(parent_dir(path));
    std::vector<uint8_t> bytes = peers_encode(peers);
    return file_write_atomic(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644);
}

namespace {

// peers_spill_upsert, handing back what the file holds afterwards.
bool spill_upsert(const std::string& path, const Peer_Entry& entry,
                  std::vector<Peer_Entry>& peers) {
    if (peers_file_read(path, peers) == Peer_File_Read::Unreadable) return false;
    bool found = false;
    for (Peer_Entry& p : peers) {
        if (p.hash == entry.hash) {
            p = entry;
            found = true;
            break;
        }
    }
    if (!found) peers.push_back(entry);
    drop_oldest_over_limit(peers);
    return peers_spill_save_all(path, peers);
}

} // namespace

bool peers_spill_upsert(const std::string& path, const Peer_Entry& entry) {
    std::vector<Peer_Entry> peers;
    return spill_upsert(path, entry, peers);
}

int64_t peers_spill_count(const std::string& path) {
    std::vector<Peer_Entry> peers;
    peers_file_read(path, peers);
    return static_cast<int64_t>(peers.size());
}

void directory_enforce_hot_cap(Directory& directory) {
    while (directory.entries.size() > PEER_HOT_LIMIT) {
        std::size_t victim = 0;
        for (std::size_t i = 1; i < directory.entries.size(); i++)
            if (directory.entries[i].last_seen < directory.entries[victim].last_seen) victim = i;
        Peer_Entry evicted = std::move(directory.entries[victim]);
        directory.entries.erase(directory.entries.begin() + static_cast<std::ptrdiff_t>(victim));
        std::vector<Peer_Entry> file;
        if (spill_upsert(directory.spill_path, evicted, file)) {
            directory.spill_count = static_cast<int64_t>(file.size());
        } else {
            directory.spill_count = peers_spill_count(directory.spill_path);
        }
        directory.version++;
    }
}

void directory_bind_spill(Directory& directory, const Config& config) {
    directory.spill_path = peers_file_path(config);
}

bool directory_load_all(Directory& directory, const Config& config) {
    if (directory.spill_path.empty()) directory_bind_spill(directory, config);
    std::vector<Peer_Entry> peers;
    bool readable = peers_file_read(directory.spill_path, peers) != Peer_File_Read::Unreadable;
    if (peers.empty()) {
        directory_ensure_propagation_node(directory, &config);
        directory.spill_count = 0;
        return readable;
    }
    peers_sort_newest_first(peers);
    std::size_t hot = std::min(peers.size(), PEER_HOT_LIMIT);
    for (std::size_t i = 0; i < hot; i++) directory.entries.push_back(copy_without_key(peers[i]));
    // The file is left as it is: the hot peers stay in it until the next save, so a
    // crash before then loses none of them.
    directory.spill_count = static_cast<int64_t>(peers.size() - hot);
    directory_ensure_propagation_node(directory, &config);
    directory.version++;
    return true;
}

bool directory_save_all(Directory& directory) {
    if (directory.spill_path.empty()) return false;
    std::vector<Peer_Entry> cold;
    if (peers_file_read(directory.spill_path, cold) == Peer_File_Read::Unreadable) return false;
    std::vector<Peer_Entry> merged;
    merged.reserve(directory.entries.size() + cold.size());
    std::unordered_set<Hash, Hash_Hasher> seen;
    seen.reserve(directory.entries.size() + cold.size());
    // A hot entry wins over its stored copy; a repeated hash is written once, first
    // occurrence kept (two copies can both come hot from a file that repeats one).
    for (const Peer_Entry& e : directory.entries)
        if (seen.insert(e.hash).second) merged.push_back(copy_without_key(e));
    for (Peer_Entry& c : cold) {
        if (!seen.insert(c.hash).second) continue;
        c.key.reset();
        merged.push_back(std::move(c));
    }
    drop_oldest_over_limit(merged);
    if (!peers_spill_save_all(directory.spill_path, merged)) return false;
    int64_t left =
        static_cast<int64_t>(merged.size()) - static_cast<int64_t>(directory.entries.size());
    directory.spill_count = left > 0 ? left : 0;
    return true;
}

bool directory_promote_from_spill(Directory& directory, const Hash& hash) {
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash) return true;
    std::vector<Peer_Entry> peers;
    peers_file_read(directory.spill_path, peers);
    std::size_t found = peers.size();
    for (std::size_t i = 0; i < peers.size(); i++) {
        if (peers[i].hash == hash) {
            found = i;
            break;
        }
    }
    if (found == peers.size()) return false;
    directory.entries.push_back(peers[found]);
    // The file keeps its copy until the next save, so a crash loses nothing.
    directory.spill_count = static_cast<int64_t>(peers.size()) - 1;
    directory.version++;
    directory_enforce_hot_cap(directory);
    return true;
}
