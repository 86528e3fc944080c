#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/dir_lock.h"
#include "store/file_read.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/peer_file.h"

#include "store/display_label.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unordered_set>

namespace {

using Hash_Set = std::unordered_set<Hash, Byte_Array_Hasher>;

std::string parent_dir(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Held while the peer file is read, changed and written again, so that another
// process on the same data directory does not write in between.
void lock_peer_file(Dir_Lock& lock, const std::string& path) {
    if (!path.empty()) dir_lock_take(lock, parent_dir(path));
}

// Peers the user has a conversation with, sorted: the file keeps them whatever else
// is heard, so that their keys still check messages sent in their name. Those on
// the data directory count whichever program stored them (every program that
// writes the file agrees on its order), and those held here that a save has not
// written yet. Conversations are only ever added to the collection held, so its
// size tells whether it changed.
const std::vector<Hash>& conversation_peers(Directory& directory) {
    const std::vector<Hash>& folders = conversation_folders_now(directory.conversation_folders);
    const std::size_t held =
        directory.conversations == nullptr ? 0 : directory.conversations->items.size();
    if (directory.peers_of == directory.conversations && directory.peers_of_count == held &&
        directory.peers_of_folders == directory.conversation_folders.changes)
        return directory.conversation_peers;
    std::vector<Hash>& kept = directory.conversation_peers;
    kept = folders;
    if (directory.conversations != nullptr)
        for (const Conversation& c : directory.conversations->items)
            if (!std::binary_search(folders.begin(), folders.end(), c.peer_hash))
                kept.push_back(c.peer_hash);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    directory.conversation_peer_set = Hash_Set(kept.begin(), kept.end());
    directory.peers_of = directory.conversations;
    directory.peers_of_count = held;
    directory.peers_of_folders = directory.conversation_folders.changes;
    directory.conversation_peers_made++;
    return kept;
}

const Hash_Set& conversation_peer_set(Directory& directory) {
    conversation_peers(directory);
    return directory.conversation_peer_set;
}

// The conversation peers that stand before every other peer in the file's order.
std::vector<Hash> leading_conversation_peers(std::span<const Peer_Entry> file,
                                             const std::vector<Hash>& kept) {
    std::vector<Hash> behind;
    bool other_seen = false;
    for (const Peer_Entry& p : file) {
        if (!std::binary_search(kept.begin(), kept.end(), p.hash))
            other_seen = true;
        else if (other_seen)
            behind.push_back(p.hash);
    }
    std::sort(behind.begin(), behind.end());
    std::vector<Hash> first;
    std::set_difference(kept.begin(), kept.end(), behind.begin(), behind.end(),
                        std::back_inserter(first));
    return first;
}

// Whether every conversation peer stood first when the file was last written: the
// first message of a new conversation comes after its peer was heard and saved.
bool conversation_peers_written_first(Directory& directory) {
    const std::vector<Hash>& kept = conversation_peers(directory);
    if (directory.written_first_holds == directory.conversation_peers_made) return true;
    if (!std::includes(directory.written_first.begin(), directory.written_first.end(), kept.begin(),
                       kept.end()))
        return false;
    directory.written_first_holds = directory.conversation_peers_made;
    return true;
}

// Removes the peer with the smallest last_seen (the earliest of equals) while over the
// limit, one at a time, each time scanning from the first peer for a strictly smaller
// time. Peers of `kept` are passed over: with many of them the file holds more.
void drop_oldest_over_limit(std::vector<Peer_Entry>& peers, const Hash_Set& kept) {
    if (peers.size() <= PEER_SPILL_LIMIT) return;
    std::vector<std::size_t> open;
    open.reserve(peers.size());
    for (std::size_t i = 0; i < peers.size(); i++)
        if (kept.count(peers[i].hash) == 0) open.push_back(i);
    const std::size_t excess = std::min(peers.size() - PEER_SPILL_LIMIT, open.size());
    if (excess == 0) return;
    auto older = [&](std::size_t a, std::size_t b) {
        return peers[a].last_seen < peers[b].last_seen;
    };
    bool any_nan = std::any_of(open.begin(), open.end(),
                               [&](std::size_t i) { return std::isnan(peers[i].last_seen); });
    std::vector<bool> dropped(peers.size(), false);
    if (any_nan || excess == 1) {
        // A NaN time is only ever taken when it stands first: keep the literal procedure.
        for (std::size_t n = 0; n < excess; n++) {
            std::size_t victim = peers.size();
            for (std::size_t i : open)
                if (!dropped[i] && (victim == peers.size() || older(i, victim))) victim = i;
            dropped[victim] = true;
        }
    } else {
        // Without NaN the repeated removal takes the `excess` smallest by (time, position).
        std::nth_element(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                         open.end(), [&](std::size_t a, std::size_t b) {
                             if (peers[a].last_seen != peers[b].last_seen) return older(a, b);
                             return a < b;
                         });
        for (std::size_t i = 0; i < excess; i++) dropped[open[i]] = true;
    }
    std::size_t left = 0;
    for (std::size_t i = 0; i < peers.size(); i++) {
        if (dropped[i]) continue;
        // A string moved onto itself may come out empty.
        if (left != i) peers[left] = std::move(peers[i]);
        left++;
    }
    peers.resize(left);
}

// The last peer file this process wrote, as it decodes, with the file's stamp. While
// the file on disk is still that one, reading it again is a copy instead of a decode.
struct Spill_Cache {
    std::string path;
    File_Stamp stamp;
    std::vector<Peer_Entry> peers;
    // Only the whole peers before the damage, read for keys: a read that may write
    // the file again goes to the file, which sets the damaged one aside first.
    bool damaged = false;
};

Spill_Cache& spill_cache() {
    static Spill_Cache cache;
    return cache;
}

bool cache_lookup(const std::string& path, std::vector<Peer_Entry>& out, bool take) {
    Spill_Cache& cache = spill_cache();
    if (cache.path != path || cache.damaged) return false;
    if (!file_stamp_equal(file_stamp_of(path), cache.stamp)) {
        cache = Spill_Cache{};
        return false;
    }
    if (take) {
        // The caller writes the file again, which refills the cache.
        out = std::move(cache.peers);
        cache = Spill_Cache{};
    } else {
        out = cache.peers;
    }
    return true;
}

// Remembers what was just written, normalised the way the reader would see it.
void cache_store(const std::string& path, std::span<const Peer_Entry> peers) {
    Spill_Cache& cache = spill_cache();
    cache = Spill_Cache{};
    File_Stamp stamp = file_stamp_of(path);
    if (!stamp.valid) return;
    cache.peers.assign(peers.begin(), peers.end());
    for (Peer_Entry& p : cache.peers) {
        p.name = sanitize_display_label(p.name);
        if (p.kind != Peer_Kind::Node && p.kind != Peer_Kind::Propagation) p.kind = Peer_Kind::Lxmf;
    }
    cache.path = path;
    cache.stamp = stamp;
}

// The peers in the file, from the cache while the file is unchanged, else read and
// kept in it; null when there is no file or it cannot be read. Of a damaged file,
// the whole peers before the damage, as a load keeps them, marked damaged.
const Spill_Cache* cached_file_peers(const std::string& path) {
    Spill_Cache& cache = spill_cache();
    if (cache.path == path && file_stamp_equal(file_stamp_of(path), cache.stamp)) return &cache;
    // Stamped before the read: a file replaced meanwhile is read again next time.
    const File_Stamp stamp = file_stamp_of(path);
    if (!stamp.valid) return nullptr;
    std::string bytes;
    if (file_read_all(path, bytes) != File_Read_Status::Ok) return nullptr;
    std::vector<Peer_Entry> peers;
    std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const bool whole = peers_decode(view, peers);
    cache = Spill_Cache{};
    cache.path = path;
    cache.stamp = stamp;
    cache.peers = std::move(peers);
    cache.damaged = !whole;
    return &cache;
}

} // namespace

namespace {

// A damaged file is kept aside for the user, and the peers read whole from it take
// its place at once, so that the next write of the path loses neither.
Peer_File_Read keep_damaged(const std::string& path, std::string_view bytes,
                            std::span<const Peer_Entry> whole, std::string* aside) {
    Dir_Lock lock;
    lock_peer_file(lock, path);
    if (whole.empty())
        return file_set_aside(path, aside) ? Peer_File_Read::Set_Aside : Peer_File_Read::Unreadable;
    if (!file_keep_copy(path, bytes, aside)) return Peer_File_Read::Unreadable;
    peers_spill_save_all(path, whole);
    return Peer_File_Read::Set_Aside;
}

// take: the caller is about to write the file again, so the cached list may be moved out.
Peer_File_Read read_file(const std::string& path, std::vector<Peer_Entry>& out, bool take,
                         std::string* aside = nullptr) {
    out.clear();
    if (path.empty()) return Peer_File_Read::Missing;
    if (cache_lookup(path, out, take)) return Peer_File_Read::Loaded;
    std::string bytes;
    switch (file_read_all(path, bytes)) {
    case File_Read_Status::Missing: return Peer_File_Read::Missing;
    case File_Read_Status::Failed:
    case File_Read_Status::Too_Large: return Peer_File_Read::Unreadable;
    case File_Read_Status::Ok: break;
    }
    std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (peers_decode(view, out)) return Peer_File_Read::Loaded;
    return keep_damaged(path, bytes, out, aside);
}

Peer_File_Read read_for_rewrite(const std::string& path, std::vector<Peer_Entry>& out) {
    return read_file(path, out, true);
}

} // namespace

Peer_File_Read peers_file_read(const std::string& path, std::vector<Peer_Entry>& out,
                               std::string* aside) {
    return read_file(path, out, false, aside);
}

std::vector<Peer_Entry> peers_spill_load_all(const std::string& path) {
    std::vector<Peer_Entry> peers;
    peers_file_read(path, peers);
    return peers;
}

bool peers_spill_save_all(const std::string& path, std::span<const Peer_Entry> peers) {
    if (path.empty()) return false;
    // The data directory: private, like the user's contacts in it.
    make_dirs(parent_dir(path), 0700);
    Dir_Lock lock;
    lock_peer_file(lock, path);
    std::vector<uint8_t> bytes = peers_encode(peers);
    spill_cache() = Spill_Cache{};
    if (!file_write_atomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            0600))
        return false;
    cache_store(path, peers);
    return true;
}

namespace {

// Writes the peers of `kept` first, then the others, each in their order: a file
// that loses its end (cut short by a crash or a full disk) loses peers the user has
// no conversation with before those whose keys check the user's messages.
bool save_kept_first(const std::string& path, std::vector<Peer_Entry>& peers,
                     const Hash_Set& kept) {
    if (!kept.empty())
        std::stable_partition(peers.begin(), peers.end(),
                              [&](const Peer_Entry& p) { return kept.count(p.hash) != 0; });
    return peers_spill_save_all(path, peers);
}

// Puts one peer into a list read from the file, as the file upsert does. A stored
// copy seen more recently (written by another process) is kept instead.
void upsert_into(std::vector<Peer_Entry>& peers, const Peer_Entry& entry, const Hash_Set& kept) {
    bool found = false;
    for (Peer_Entry& p : peers) {
        if (p.hash == entry.hash) {
            if (!(entry.last_seen < p.last_seen)) {
                // A destination has one key: a copy without it does not erase it.
                std::optional<Peer_Key> key = entry.key ? entry.key : p.key;
                p = entry;
                p.key = key;
            } else if (!p.key) {
                p.key = entry.key;
            }
            found = true;
            break;
        }
    }
    if (!found) peers.push_back(entry);
    drop_oldest_over_limit(peers, kept);
}

// peers_spill_upsert, handing back what the file holds afterwards.
bool spill_upsert(const std::string& path, const Peer_Entry& entry, const Hash_Set& kept,
                  std::vector<Peer_Entry>& peers) {
    Dir_Lock lock;
    lock_peer_file(lock, path);
    if (read_for_rewrite(path, peers) == Peer_File_Read::Unreadable) return false;
    upsert_into(peers, entry, kept);
    return save_kept_first(path, peers, kept);
}

// The least recently seen hot peer (the first of equals); the peers of `spare` only
// when there is no other.
Peer_Entry take_least_recent(Directory& directory, const Hash_Set* spare = nullptr) {
    const std::vector<Peer_Entry>& hot = directory.entries;
    std::size_t victim = hot.size();
    for (std::size_t i = 0; i < hot.size(); i++) {
        if (spare != nullptr && spare->count(hot[i].hash) != 0) continue;
        if (victim == hot.size() || hot[i].last_seen < hot[victim].last_seen) victim = i;
    }
    if (victim == hot.size()) return take_least_recent(directory);
    directory.unsaved = true;
    Peer_Entry evicted = std::move(directory.entries[victim]);
    directory.entries.erase(directory.entries.begin() + static_cast<std::ptrdiff_t>(victim));
    return evicted;
}

// For the peers of a then b in that order: at the first position of each hash, the
// position of the copy that is written there, the one seen last (the first of
// equals); -1 at every later position of a hash.
std::vector<std::ptrdiff_t> newest_of_each_hash(std::span<const Peer_Entry> a,
                                                std::span<const Peer_Entry> b) {
    std::size_t n = a.size() + b.size();
    auto at = [&](std::size_t i) -> const Peer_Entry& {
        return i < a.size() ? a[i] : b[i - a.size()];
    };
    std::vector<uint32_t> order(n);
    for (std::size_t i = 0; i < n; i++) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const Hash& hx = at(x).hash;
        const Hash& hy = at(y).hash;
        return hx != hy ? hx < hy : x < y;
    });
    std::vector<std::ptrdiff_t> winner(n, -1);
    for (std::size_t k = 0; k < n;) {
        std::size_t first = order[k];
        std::size_t best = first;
        std::size_t j = k + 1;
        for (; j < n && at(order[j]).hash == at(first).hash; j++)
            if (at(order[j]).last_seen > at(best).last_seen) best = order[j];
        winner[first] = static_cast<std::ptrdiff_t>(best);
        k = j;
    }
    return winner;
}

bool is_own_peer(const Directory& directory, const Peer_Entry& entry) {
    if (!directory.own_identity) return false;
    const Hash& own = *directory.own_identity;
    return entry.identity_hash == own || entry.hash == delivery_destination_hash(own) ||
           entry.hash == node_destination_hash(own);
}

// Earlier versions recorded the user's own announces as peers.
void drop_own_peers(const Directory& directory, std::vector<Peer_Entry>& peers) {
    std::erase_if(peers, [&](const Peer_Entry& p) { return is_own_peer(directory, p); });
}

// The peers of a then b, each hash once where it first stands, with the copy seen
// last; a copy without the key takes it from another that knows it (a
// destination has one key). Those of b are moved out.
std::vector<Peer_Entry> merge_copies(std::span<const Peer_Entry> a, std::vector<Peer_Entry>& b) {
    const std::vector<std::ptrdiff_t> winner = newest_of_each_hash(a, b);
    std::map<Hash, Peer_Key> keys;
    for (const Peer_Entry& e : a)
        if (e.key) keys.emplace(e.hash, *e.key);
    for (const Peer_Entry& e : b)
        if (e.key) keys.emplace(e.hash, *e.key);
    std::vector<Peer_Entry> merged;
    merged.reserve(a.size() + b.size());
    for (std::ptrdiff_t w : winner) {
        if (w < 0) continue;
        const std::size_t i = static_cast<std::size_t>(w);
        if (i < a.size()) {
            merged.push_back(a[i]);
        } else {
            merged.push_back(std::move(b[i - a.size()]));
        }
        if (!merged.back().key) {
            auto known = keys.find(merged.back().hash);
            if (known != keys.end()) merged.back().key = known->second;
        }
    }
    return merged;
}

// A file missing then and now counts as unchanged too.
bool file_unchanged_since(const std::string& path, const File_Stamp& then) {
    const File_Stamp now = file_stamp_of(path);
    return file_stamp_equal(now, then) || (!now.valid && !then.valid);
}

// The cold peers a save starts from: what the last failed write should have
// written, while the file is as it was then; else the file's, with what that
// write should have written put in (another program wrote the file since).
Peer_File_Read read_for_save(Directory& directory, std::vector<Peer_Entry>& out) {
    if (directory.unwritten.empty()) return read_for_rewrite(directory.spill_path, out);
    std::vector<Peer_Entry> held = std::move(directory.unwritten);
    directory.unwritten.clear();
    if (file_unchanged_since(directory.spill_path, directory.unwritten_stamp)) {
        out = std::move(held);
        return Peer_File_Read::Loaded;
    }
    const Peer_File_Read read = read_for_rewrite(directory.spill_path, out);
    if (read == Peer_File_Read::Unreadable) {
        directory.unwritten = std::move(held);
        return read;
    }
    out = merge_copies(held, out);
    return read;
}

// directory_save_all with the cold peers already read.
bool save_with_cold(Directory& directory, std::vector<Peer_Entry>& cold) {
    drop_own_peers(directory, cold);
    // Hot entries first: a hot entry wins over its stored copy unless another
    // process on the same data directory has seen that peer more recently.
    std::vector<Peer_Entry> merged = merge_copies(directory.entries, cold);
    const std::vector<Hash>& kept = conversation_peers(directory);
    const Hash_Set& kept_set = directory.conversation_peer_set;
    drop_oldest_over_limit(merged, kept_set);
    int64_t left =
        static_cast<int64_t>(merged.size()) - static_cast<int64_t>(directory.entries.size());
    errno = 0;
    if (!save_kept_first(directory.spill_path, merged, kept_set)) {
        directory.save_error = errno != 0 ? errno : EIO;
        directory.save_failures++;
        directory.unwritten = std::move(merged);
        directory.unwritten_stamp = file_stamp_of(directory.spill_path);
        return false;
    }
    directory.unwritten.clear();
    directory.save_error = 0;
    directory.unsaved = false;
    if (directory.written_first_holds != directory.conversation_peers_made) {
        directory.written_first = kept;
        directory.written_first_holds = directory.conversation_peers_made;
    }
    directory.spill_count = left > 0 ? left : 0;
    return true;
}

} // namespace

bool peers_spill_upsert(const std::string& path, const Peer_Entry& entry) {
    std::vector<Peer_Entry> peers;
    return spill_upsert(path, entry, Hash_Set(), peers);
}

int64_t peers_spill_count(const std::string& path) {
    std::vector<Peer_Entry> peers;
    peers_file_read(path, peers);
    return static_cast<int64_t>(peers.size());
}

namespace {

// The hot cap. A peer file that cannot take the peers pushed out (none, or one that
// cannot be read) loses them: the peers of conversations then go last, so that
// their keys stay at least in memory.
void cap_hot(Directory& directory, bool file_takes_peers) {
    Dir_Lock lock;
    lock_peer_file(lock, directory.spill_path);
    const Hash_Set& kept = conversation_peer_set(directory);
    const Hash_Set* spare = file_takes_peers ? nullptr : &kept;
    while (directory.entries.size() > PEER_HOT_LIMIT) {
        Peer_Entry evicted = take_least_recent(directory, spare);
        std::vector<Peer_Entry> file;
        if (spill_upsert(directory.spill_path, evicted, kept, file)) {
            directory.spill_count = static_cast<int64_t>(file.size());
        } else {
            directory.spill_count = peers_spill_count(directory.spill_path);
        }
        directory.version++;
    }
}

} // namespace

void directory_enforce_hot_cap(Directory& directory) {
    // A file whose last write failed takes the peers pushed out through the save
    // that holds them until it can.
    if (!directory.unwritten.empty()) {
        directory_cap_and_save(directory);
        return;
    }
    cap_hot(directory, true);
}

void directory_cap_and_save(Directory& directory) {
    Dir_Lock lock;
    lock_peer_file(lock, directory.spill_path);
    std::vector<Peer_Entry> file;
    if (directory.spill_path.empty() ||
        read_for_save(directory, file) == Peer_File_Read::Unreadable) {
        cap_hot(directory, false);
        directory_save_all(directory);
        return;
    }
    // The evictions land in the list read once; the save then writes it with the
    // hot set, or holds it when the write fails.
    const Hash_Set& kept = conversation_peer_set(directory);
    while (directory.entries.size() > PEER_HOT_LIMIT) {
        upsert_into(file, take_least_recent(directory), kept);
        directory.spill_count = static_cast<int64_t>(file.size());
        directory.version++;
    }
    save_with_cold(directory, file);
}

namespace {

std::string damaged_text(std::size_t kept) {
    return "peers.msgpack was damaged: " + std::to_string(kept) + " peers kept";
}

// Said once at start: the user's keys may be gone, and where the old file went.
std::string load_problem_text(Peer_File_Read read, int error, std::size_t kept,
                              const std::string& aside) {
    if (read == Peer_File_Read::Set_Aside)
        return damaged_text(kept) + ", the file set aside as " + aside.substr(aside.rfind('/') + 1);
    if (read == Peer_File_Read::Unreadable)
        return "cannot read peers.msgpack" +
               (error != 0 ? " (" + file_error_text(error) + ")" : std::string()) +
               ": left as it is, and peers are not saved";
    return "";
}

} // namespace

void directory_bind_spill(Directory& directory, const Config& config) {
    directory.spill_path = peers_file_path(config);
    conversation_folders_bind(directory.conversation_folders, conversations_dir(config));
}

void directory_read_keys(Directory& directory, const Config& config) {
    directory.keys_path = peers_file_path(config);
    // Read at once, so that damage is said at start; setting the file aside is left
    // to the programs that write it.
    const Spill_Cache* file = cached_file_peers(directory.keys_path);
    if (file && file->damaged)
        directory.load_problem = damaged_text(file->peers.size()) + ", the file left as it is";
}

bool directory_load_all(Directory& directory, const Config& config) {
    if (directory.spill_path.empty()) directory_bind_spill(directory, config);
    Lxmf_Identity own;
    if (identity_load_file(config.identity_path, own)) directory.own_identity = own.hash;
    std::vector<Peer_Entry> peers;
    std::string aside;
    errno = 0;
    const Peer_File_Read read = peers_file_read(directory.spill_path, peers, &aside);
    directory.load_problem = load_problem_text(read, errno, peers.size(), aside);
    const bool readable = read != Peer_File_Read::Unreadable;
    drop_own_peers(directory, peers);
    directory.written_first = leading_conversation_peers(peers, conversation_peers(directory));
    directory.written_first_holds = UINT64_MAX;
    if (peers.empty()) {
        directory_ensure_propagation_node(directory, &config);
        directory.spill_count = 0;
        return readable;
    }
    peers_sort_newest_first(peers);
    std::size_t hot = std::min(peers.size(), PEER_HOT_LIMIT);
    for (std::size_t i = 0; i < hot; i++) directory.entries.push_back(peers[i]);
    // The file is left as it is: the hot peers stay in it until the next save, so a
    // crash before then loses none of them.
    directory.spill_count = static_cast<int64_t>(peers.size() - hot);
    directory_ensure_propagation_node(directory, &config);
    directory.version++;
    return true;
}

bool directory_save_due(Directory& directory) {
    if (directory.spill_path.empty()) return false;
    return directory.save_error != 0 || !conversation_peers_written_first(directory);
}

std::string directory_save_failure_text(const Directory& directory, std::string_view file) {
    if (directory.save_error == 0) return "";
    return "could not save peers to " + std::string(file) + ": " +
           file_error_text(directory.save_error);
}

bool directory_save_all(Directory& directory) {
    if (directory.spill_path.empty()) return false;
    // Nothing new, and the file is still there to hold it, in the order it should have.
    if (!directory.unsaved && directory.save_error == 0 &&
        file_stamp_of(directory.spill_path).valid && conversation_peers_written_first(directory))
        return true;
    Dir_Lock lock;
    lock_peer_file(lock, directory.spill_path);
    std::vector<Peer_Entry> cold;
    if (read_for_save(directory, cold) == Peer_File_Read::Unreadable) return false;
    return save_with_cold(directory, cold);
}

namespace {

// The peers of the directory's file (its own, else the one read for keys),
// cached while the file is unchanged; null when there is none to read.
const Spill_Cache* cold_peers(const Directory& directory) {
    const std::string& file =
        directory.spill_path.empty() ? directory.keys_path : directory.spill_path;
    return file.empty() ? nullptr : cached_file_peers(file);
}

} // namespace

std::optional<Peer_Key> directory_find_key(const Directory& directory, const Hash& hash) {
    auto hot = directory_peer_key(directory, hash);
    if (hot.size() == PEER_KEY_LENGTH) {
        Peer_Key key{};
        std::copy(hot.begin(), hot.end(), key.begin());
        return key;
    }
    for (const Peer_Entry& p : directory.unwritten)
        if (p.hash == hash && p.key) return p.key;
    const Spill_Cache* cold = cold_peers(directory);
    if (!cold) return std::nullopt;
    // A file of an earlier version may hold a hash twice, the key on one copy.
    for (const Peer_Entry& p : cold->peers)
        if (p.hash == hash && p.key) return p.key;
    return std::nullopt;
}

std::optional<Peer_Kind> directory_find_kind(const Directory& directory, const Hash& hash) {
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash) return e.kind;
    for (const Peer_Entry& p : directory.unwritten)
        if (p.hash == hash) return p.kind;
    const Spill_Cache* cold = cold_peers(directory);
    if (!cold) return std::nullopt;
    for (const Peer_Entry& p : cold->peers)
        if (p.hash == hash) return p.kind;
    return std::nullopt;
}

bool directory_promote_from_spill(Directory& directory, const Hash& hash) {
    for (const Peer_Entry& e : directory.entries)
        if (e.hash == hash) return true;
    // Those a failed write held are what the file should hold.
    std::vector<Peer_Entry> peers = directory.unwritten;
    if (peers.empty()) peers_file_read(directory.spill_path, peers);
    std::size_t found = peers.size();
    for (std::size_t i = 0; i < peers.size(); i++) {
        if (peers[i].hash == hash) {
            found = i;
            break;
        }
    }
    if (found == peers.size() || is_own_peer(directory, peers[found])) return false;
    directory.entries.push_back(peers[found]);
    // The file keeps its copy until the next save, so a crash loses nothing.
    directory.spill_count = static_cast<int64_t>(peers.size()) - 1;
    directory.version++;
    directory_enforce_hot_cap(directory);
    return true;
}
