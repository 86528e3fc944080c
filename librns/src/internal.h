// Internal records of the local-bus library, shared by its source files.
#pragma once

#include "librns.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Id16 = std::array<uint8_t, 16>;

// Ids are hashes already: their first bytes serve as the hash of a hash table.
struct Id_Hash {
    std::size_t operator()(const Id16& id) const {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof h; i++) h = h << 8 | id[i];
        return h;
    }
};

constexpr std::size_t LINK_MTU = 431;
constexpr std::size_t PACKET_MTU = 383;
constexpr std::size_t CHUNK_SIZE = 60 * 1024;
constexpr double LINK_TIMEOUT = 15.0;
constexpr double PATH_LIFETIME = 7 * 24 * 3600.0;
constexpr std::size_t HEADER_SIZE = 24;
constexpr std::size_t CONFIG_MAX = 1 << 20;

// Limits: whatever a local peer sends, through a bug or on purpose, a node's memory and time stay
// bounded. Each is well above the system's real use: file answers and LXMF resources of up to
// 16 MiB, pages of 256 KiB, a few links per peer, many peers.
//
// One resource (sent or received) is at most RESOURCE_MAX, twice the largest real one. Incoming
// resources are counted by the total their first part declares: at most INCOMING_LINK_COUNT and
// INCOMING_LINK_BYTES on one link, INCOMING_TOTAL_COUNT and INCOMING_TOTAL_BYTES on the node. A
// resource past them closes its link ("resource too large"); one whose next part does not come
// within LINK_TIMEOUT is dropped.
constexpr uint64_t RESOURCE_MAX = 32ull << 20;
constexpr std::size_t INCOMING_LINK_COUNT = 4;
constexpr uint64_t INCOMING_LINK_BYTES = 64ull << 20;
constexpr std::size_t INCOMING_TOTAL_COUNT = 32;
constexpr uint64_t INCOMING_TOTAL_BYTES = 128ull << 20;
// Frames a peer has not taken yet wait in its send queue: at most PEER_QUEUE_BYTES for one peer
// (a whole resource and then some) and QUEUE_TOTAL_BYTES for all (ten 16 MiB answers at once).
// A peer past its cap, the peer with the longest queue when the total is passed, and a peer whose
// queue has not moved for LINK_TIMEOUT count as not reading: the queue is dropped and the peer's
// links are closed ("peer not reading"). Each queued frame counts QUEUE_FRAME_COST more than its
// size, for its bookkeeping.
constexpr uint64_t PEER_QUEUE_BYTES = 48ull << 20;
constexpr uint64_t QUEUE_TOTAL_BYTES = 160ull << 20;
constexpr uint64_t QUEUE_FRAME_COST = 64;
// Links opened to this node: at most INBOUND_PER_PEER from one peer (one more closes that peer's
// least recently heard link) and INBOUND_TOTAL in all (one more is refused); both answer
// "too many links". One that hears nothing for INBOUND_IDLE is closed ("idle"). Peers of open
// links are checked for life every PROBE_INTERVAL, once per peer rather than once per link.
constexpr std::size_t INBOUND_PER_PEER = 32;
constexpr std::size_t INBOUND_TOTAL = 512;
constexpr double INBOUND_IDLE = 600.0;
constexpr double PROBE_INTERVAL = 0.5;
// Known paths and public keys: past PATHS_MAX or KEYS_MAX entries, the oldest quarter is forgotten.
constexpr std::size_t PATHS_MAX = 8192;
constexpr std::size_t KEYS_MAX = 8192;
// One poll reads at most FRAMES_PER_POLL frames per bus, so a flood cannot hold the caller.
constexpr int FRAMES_PER_POLL = 256;

enum Frame_Type : uint8_t {
    FRAME_ANNOUNCE = 1,
    FRAME_PATH_REQUEST = 2,
    FRAME_LINK_REQUEST = 3,
    FRAME_LINK_ACCEPT = 4,
    FRAME_LINK_CLOSE = 5,
    FRAME_LINK_DATA = 6,
    FRAME_REQUEST = 7,
    FRAME_RESPONSE = 8,
    FRAME_RESOURCE_PART = 9,
    FRAME_PACKET = 10,
    FRAME_HELLO = 11,
};

enum Part_Kind : uint8_t { PART_RESOURCE = 1, PART_RESPONSE = 2, PART_FILE = 3 };

struct Rns_Identity {
    uint8_t private_key[64];
    uint8_t public_key[64];
    Id16 hash;
};

// Frames waiting for a peer whose socket queue was full, in order.
struct Send_Queue {
    std::deque<Bytes> frames;
    uint64_t bytes = 0; // with QUEUE_FRAME_COST per frame
    double moved = 0;   // when a frame last left, or the queue began
};

struct Bus {
    std::string name;
    std::string dir;
    int fd = -1;
    uint64_t rx_bytes = 0, tx_bytes = 0, rx_packets = 0, tx_packets = 0;
    std::map<Id16, Send_Queue> pending; // per peer tag
    uint64_t queued = 0;                // bytes of all its queues
};

// Where a peer is reached: its tag and the bus it was heard on.
struct Peer {
    Id16 tag{};
    std::size_t bus = 0;
};

struct Path {
    Peer peer;
    double learned = 0, expires = 0;
};

// A resource, response or file being received in order, one chunk after another.
struct Incoming {
    uint8_t kind = 0;
    Id16 request_id{};
    uint64_t total = 0;
    std::string name;
    Bytes data;
    double last_part = 0;
};

struct Link_State {
    Id16 id{};
    Id16 destination{};
    Peer peer;
    bool outbound = false;
    bool established = false;
    bool path_found = false;
    bool request_sent = false;
    double deadline = 0;
    double heard = 0; // when the peer last sent a frame of this link
    std::map<Id16, Incoming> incoming;
};

struct Outstanding_Request {
    Id16 link{};
    double deadline = 0;
};

struct Event_Item {
    Rns_Event record{};
    Bytes payload;
};

struct Rns_Destination {
    Rns_Node* node = nullptr;
    Rns_Identity identity{};
    Id16 hash{};
    uint8_t name_hash[10]{};
    bool inbound = false;
    int32_t proof_strategy = 0;
    std::vector<std::string> handlers;
    Bytes last_announce; // ANNOUNCE body, resent on HELLO and path requests
};

struct Rns_Link {
    Rns_Node* node = nullptr;
    Id16 id{};
};

struct Rns_Node {
    std::vector<Bus> buses;
    bool started = false;
    Id16 tag{};
    std::unique_ptr<Rns_Identity> identity;
    std::vector<Rns_Destination*> destinations;
    std::vector<Rns_Link*> handles;
    std::map<Id16, Path> paths;
    std::map<Id16, double> path_asked;
    std::map<Id16, Link_State> links;
    std::map<Id16, Outstanding_Request> requests; // asked by this node
    std::map<Id16, Id16> answerable;              // request id -> link id, asked of this node
    std::deque<Event_Item> events;
    bool draining = false; // the last poll handed out an event
    // Peers found gone, or not reading, while sending; their links end on the next poll.
    std::vector<Peer> gone, not_reading;
    double last_probe = 0;
};

// crypto.cpp
bool random_bytes(uint8_t* out, std::size_t n);
Id16 random_id();
std::array<uint8_t, 32> sha256(std::span<const uint8_t> a, std::span<const uint8_t> b = {});
// SHA-256(name hash ‖ identity hash)[:16]; the identity hash is the first 16 bytes given.
Id16 destination_hash(std::span<const uint8_t> name_hash, std::span<const uint8_t> identity_hash);
bool identity_derive(Rns_Identity& id);
bool ed25519_sign(const Rns_Identity& id, std::span<const uint8_t> msg, uint8_t sig[64]);
bool ed25519_verify(const uint8_t pub[32], std::span<const uint8_t> msg, const uint8_t sig[64]);
bool encrypt_for(const uint8_t x25519_pub[32], const Id16& identity_hash,
                 std::span<const uint8_t> plain, Bytes& out);
std::size_t encrypted_size(std::size_t plain_len);

// keys.cpp: public keys known to this process. Own destinations' keys are never forgotten.
// keys_remember is true when the key was not held yet; keys_find looks in the key files of the
// started nodes' buses too when memory does not hold the key.
bool keys_remember(const Id16& destination, const uint8_t public_key[64], bool own);
const uint8_t* keys_held(const Id16& destination); // memory alone
const uint8_t* keys_find(const Id16& destination);
void keys_clear();

// key_file.cpp: keys heard on a bus, in its directory's keys file, for every program on the bus
// and across restarts. Files are read when a node starts and, when changed, on a lookup miss or
// before a key heard again is let pass. key_file_add writes a key the bus's file does not hold, or
// holds too far behind its hearing now; one that cannot be written yet waits,
// and key_files_retry (on every poll, cheap when nothing waits) writes it once it can.
void key_files_attach(const Rns_Node& node);
void key_files_detach(const Rns_Node& node);
const uint8_t* key_files_find(const Id16& destination);
void key_file_add(const std::string& bus_dir, const Id16& destination,
                  std::span<const uint8_t> name_hash, std::span<const uint8_t> public_key);
void key_files_retry();

// key_wait.cpp: the bus's sign that some program holds heard keys waiting to be written. Held
// shared while a program's keys wait; asked by trying it alone for an instant, never on the
// descriptor this program holds it through. Missing until keys first wait: then none do.
int key_wait_open(const std::string& bus_dir, bool create);
bool key_wait_hold(int fd);
void key_wait_release(int fd);
bool key_wait_anyone(int fd);

// lock_holder.cpp: what the programs holding a bus directory's lock do, for another program's
// stop: the CPU time they use, and whether one that took it is stopped (it keeps the lock). The
// holders are the processes the kernel lists as taking it and those found sharing their
// descriptor, never this one; none when they cannot be seen (no /proc).
struct Holder_Watch {
    unsigned long long start = 0; // when it started, in clock ticks after boot: a pid used anew
    double cpu = 0;               // all its threads' CPU seconds at the last look
    bool fine = false;            // cpu to the nanosecond (one thread), else in clock ticks
};
struct Holder_Look {
    std::vector<long> sharers; // found by the last whole scan, or among the holders' children
    std::unordered_set<long> not_sharing;           // children of holders found not to share it
    std::unordered_map<long, Holder_Watch> watched; // the holders the last look saw, by pid
    bool taker_unknown = false; // the lock list names no living taker (another pid namespace)
};
struct Holders_Seen {
    bool stopped = false;      // one that took the lock is stopped
    double cpu = 0;            // seconds the holders the look before saw used since
    double newcomer_cpu = 0;   // the most CPU seconds a holder first seen used in its life
    double newcomer_share = 0; // the most of a core one used, over its life or a second at least
};
Holders_Seen lock_holders_look(const std::string& dir, Holder_Look& last);
// Reads every process's descriptors once for those sharing the locked ones of the directories;
// false when a stop signal cut it short (the sharers known are kept then).
struct Lock_Scan {
    const std::string* dir;
    Holder_Look* look;
};
bool lock_holders_scan(std::span<const Lock_Scan> scans);

// lock_wait.cpp: one stop's wait for the locks of its buses that are held, over the same looks:
// whether to go on waiting, or to try them once more and go on without them.
struct Lock_Wait_Bus {
    Holder_Look look;
    double until = 0; // `watched` before which its holders were not watched long enough
    std::deque<std::pair<double, double>> used; // (`watched`, CPU seconds used by then) a look
    bool stopped = false;                       // one that took its lock is: given up
};
struct Lock_Wait {
    std::map<std::string, Lock_Wait_Bus> buses; // by directory
    double watched = 0;                         // own time the looks watched
    double worked_at = -1;  // `watched` at the last look that found a holder working
    double scanned_at = -1; // `watched` at the last whole scan
    double last_look = -1;  // own time when the last look began
    int looks = 0;
    double next_look = 0; // on the monotonic clock, as next_scan
    double next_scan = 0;
};
bool lock_wait_goes_on(Lock_Wait& wait, const std::vector<std::string>& dirs);

// stop_signals.cpp: while a stop waits for another program, a stop signal (SIGTERM, SIGINT,
// SIGHUP) ends the wait, but for the hangup of a terminal gone away, which began the stop; the
// program's own handler still gets each, and a signal left to its default action is raised again
// once disarmed, after what the stop has to say.
void stop_signals_arm();
bool stop_signal_came();
void stop_signals_disarm();

// util.cpp
double now_monotonic();
double now_realtime();
// Diagnostics: debug_log only when LIBRNS_DEBUG is "1"; warn always, for what the user must fix.
void debug_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text fit for a terminal or a log: at most max bytes, anything but printable ASCII as '?'.
std::string printable(std::span<const uint8_t> text, std::size_t max);
std::string printable(std::string_view text);

// config.cpp
bool config_read(const char* path, std::vector<Bus>& buses);

// bus.cpp
bool bus_open(Rns_Node& node);
void bus_close(Rns_Node& node);
Bytes frame_begin(const Rns_Node& node, Frame_Type type);
// Sends to one peer, queueing what its socket cannot take yet; false when the peer is gone or
// not reading.
bool bus_send(Rns_Node& node, const Peer& peer, Bytes frame);
void bus_broadcast(Rns_Node& node, const Bytes& frame);
void bus_flush(Rns_Node& node);
bool bus_pending(const Rns_Node& node);
bool bus_peer_alive(const Rns_Node& node, const Peer& peer);
// Reads waiting frames, at most FRAMES_PER_POLL per bus, and hands each to receive_frame.
void bus_read(Rns_Node& node, int timeout_ms);

// receive.cpp
void receive_frame(Rns_Node& node, std::size_t bus, std::span<const uint8_t> frame);

// link.cpp
Link_State* link_find(Rns_Node& node, const Id16& id);
bool path_lookup(Rns_Node& node, const Id16& destination, Peer& peer);
void link_send_request_frame(Rns_Node& node, Link_State& link);
void path_request_broadcast(Rns_Node& node, const Id16& destination);
// Records a path heard now; past PATHS_MAX paths, the oldest learned are forgotten.
void path_remember(Rns_Node& node, const Id16& destination, const Peer& peer);
Rns_Destination* destination_find(Rns_Node& node, const Id16& hash);
void link_end(Rns_Node& node, Link_State& link, const char* reason, bool notify);
// Closes a link on both sides, for the reason given.
void link_drop(Rns_Node& node, Link_State& link, const char* reason);
void peers_reap(Rns_Node& node);
void link_refuse(Rns_Node& node, const Peer& peer, const Id16& id, const char* reason);
// Whether one more inbound link from the peer fits; makes room by closing the peer's least
// recently heard one when the peer is at its own cap.
bool inbound_room(Rns_Node& node, const Peer& peer);
void links_close_all(Rns_Node& node);
void links_tick(Rns_Node& node);
bool send_parts(Rns_Node& node, Link_State& link, uint8_t kind, const Id16& request_id,
                std::string_view name, std::span<const uint8_t> data);

// event.cpp
Event_Item& event_push(Rns_Node& node, uint32_t kind);
void event_set_text(char* field, std::size_t width, std::string_view text);
void event_set_link(Event_Item& ev, const Link_State& link);
void event_set_request(Event_Item& ev, const Id16& request_id);

// Little-endian frame writing and reading.
void put_u16(Bytes& b, uint16_t v);
void put_u32(Bytes& b, uint32_t v);
void put_u64(Bytes& b, uint64_t v);
void put_bytes(Bytes& b, std::span<const uint8_t> s);
void put_text(Bytes& b, std::string_view s);

struct Reader {
    std::span<const uint8_t> rest;
    bool ok = true;
    std::span<const uint8_t> take(std::size_t n);
    bool id(Id16& out);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
};

inline std::span<const uint8_t> as_span(const uint8_t* p, uint64_t n) {
    return p && n ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
}
inline Id16 to_id(const uint8_t* p) {
    Id16 id;
    for (std::size_t i = 0; i < 16; i++) id[i] = p[i];
    return id;
}
