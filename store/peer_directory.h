// The peer directory: up to 256 recently heard destinations in memory (the hot set),
// the rest in the peer file (cold peers).
#pragma once

#include "lxmf/hex.h"
#include "store/byte_array_hash.h"
#include "store/conversation_folders.h"
#include "store/file_read.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct Config;
struct Conversations;

constexpr std::size_t PEER_HOT_LIMIT = 256;
constexpr std::size_t PEER_KEY_LENGTH = 32;

using Peer_Key = std::array<uint8_t, PEER_KEY_LENGTH>;

enum class Peer_Kind : int64_t { Lxmf = 0, Node = 1, Propagation = 2 };

struct Peer_Entry {
    Hash hash{};
    Hash identity_hash{};
    std::string name; // always cleaned by sanitize_display_label
    std::optional<int64_t> stamp_cost;
    double last_seen = 0; // wall-clock seconds since the epoch
    Peer_Kind kind = Peer_Kind::Lxmf;
    uint8_t hops = 0;
    bool hops_known = false;
    std::optional<Peer_Key> key; // public signing key, from the peer's announce or the peer file
};

struct Directory {
    std::vector<Peer_Entry> entries; // hot set, in the order added
    int64_t other_count = 0;
    int64_t version = 0;    // raised on every visible change
    std::string spill_path; // empty: memory only
    // A peer file read only for signing keys, never written: another program's, when
    // this directory lives in memory beside it. Unused while spill_path is bound.
    std::string keys_path;
    int64_t spill_count = 0;
    // The user's identity, once loaded: its destinations are never peers.
    std::optional<Hash> own_identity;
    // The user's conversations, when the caller holds them: their peers stay in the
    // peer file however many others are heard, so their keys keep checking messages.
    const Conversations* conversations = nullptr;
    // The folders of the data directory's conversations, followed from when the
    // spill path is set: a peer with a folder there has a conversation too,
    // whichever program stored it.
    Conversation_Folders conversation_folders;
    // Those peers and the peers of `conversations`, sorted; made again when the
    // folders changed or a conversation was added.
    std::vector<Hash> conversation_peers;
    // The same looked up by hash: a save asks about each peer it writes.
    std::unordered_set<Hash, Byte_Array_Hasher> conversation_peer_set;
    const Conversations* peers_of = nullptr;
    std::size_t peers_of_count = 0;
    uint64_t peers_of_folders = UINT64_MAX;
    // Raised each time conversation_peers is made again.
    uint64_t conversation_peers_made = 0;
    // What loading found wrong with the peer file, said to the user; empty when nothing.
    std::string load_problem;
    // The hot set holds something its file may lack (last-seen times too):
    // a save with nothing new leaves the file alone.
    bool unsaved = true;
    // The conversation peers the file was last written or loaded with at its start
    // (sorted): a conversation begun since makes the next save write its peer first.
    std::vector<Hash> written_first;
    // The making of conversation_peers known to stand first in it: until they are
    // made again, a save owes them nothing.
    uint64_t written_first_holds = UINT64_MAX;
    // Why the last write of the peer file failed (an errno); 0 once a save wrote it.
    int save_error = 0;
    // Raised on every failed write, so that whoever reports them sees each one.
    int64_t save_failures = 0;
    // What the peer file should hold after a write that failed (the cold peers
    // with the hot ones, as that write had them), and the file's stamp then. The
    // next save starts from it rather than from the file, so the peers pushed out
    // of the hot set meanwhile wait here, their keys still found, until a write
    // takes them, each new peer costing what it costs while writes succeed.
    std::vector<Peer_Entry> unwritten;
    File_Stamp unwritten_stamp;
};

void directory_init(Directory& directory);
void directory_destroy(Directory& directory);

// Records one announce at the current wall-clock time. A signing key, when the announce's key
// is known, is kept with the peer; a key the peer did not have yet is saved at once.
void directory_upsert(Directory& directory, const Hash& hash, const Hash& identity_hash,
                      Peer_Kind kind, std::string_view name, std::optional<int64_t> stamp_cost,
                      uint8_t hops, const std::optional<Peer_Key>& key = std::nullopt);
// The same with the time given, for callers that keep their own clock.
void directory_upsert_at(Directory& directory, const Hash& hash, const Hash& identity_hash,
                         Peer_Kind kind, std::string_view name, std::optional<int64_t> stamp_cost,
                         uint8_t hops, double now,
                         const std::optional<Peer_Key>& key = std::nullopt);
void directory_set_hops(Directory& directory, const Hash& hash, uint8_t hops);
void directory_ensure_propagation_node(Directory& directory, const Config* config);
void directory_enforce_hot_cap(Directory& directory);

int64_t directory_count_kind(const Directory& directory, Peer_Kind kind);
std::optional<int64_t> directory_stamp_cost(const Directory& directory, const Hash& hash);
// The stored signing key of a hot peer; empty when none. Valid until the directory changes.
std::span<const uint8_t> directory_peer_key(const Directory& directory, const Hash& hash);
uint8_t directory_hops(const Directory& directory, const Hash& hash);
// The peer's name when it has one, else the hash in hexadecimal.
std::string directory_label(const Directory& directory, const Hash& hash);
std::string config_propagation_label(const Config& config, const Directory& directory);

std::string peer_hops_label(const Peer_Entry& entry);

// Peer file operations on the directory (peer_spill.cpp).
void directory_bind_spill(Directory& directory, const Config& config);
// The user's peer file checks senders' signatures too, though nothing is written to it.
// Of a damaged file the whole peers before the damage count, and load_problem says so.
void directory_read_keys(Directory& directory, const Config& config);
// True unless the peer file exists and could not be read. The user's own
// destinations (of the identity file) are left out, also from later saves.
bool directory_load_all(Directory& directory, const Config& config);
bool directory_save_all(Directory& directory);
// A save has something to write that no save wrote yet: a failed write to try
// again, or a conversation begun (by any program) whose peer is not first in
// the file. Changes that only wait for the next save (last-seen times) do not count.
bool directory_save_due(Directory& directory);
// "could not save peers to <file>: <reason>" after a failed write; empty when the
// last save wrote the file. `file` names it: the file's name or its whole path.
std::string directory_save_failure_text(const Directory& directory, std::string_view file);
bool directory_promote_from_spill(Directory& directory, const Hash& hash);
// The signing key kept for the peer, hot or cold: a peer pushed out of the hot set
// keeps its key in the peer file. The file is read again only when it changed.
std::optional<Peer_Key> directory_find_key(const Directory& directory, const Hash& hash);
// The kind the peer was heard as, hot or cold; none for a hash never heard.
std::optional<Peer_Kind> directory_find_kind(const Directory& directory, const Hash& hash);
