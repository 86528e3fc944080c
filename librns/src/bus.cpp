// The bus: one Unix datagram socket per bus directory, with per-peer queues for full peers.
#include "internal.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Lower-case hex, two digits per byte, high nibble first. A 16-byte tag gives 32 characters; for
// example byte 0xa0 becomes "a0".
static std::string tag_hex(const Id16& tag) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : tag) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// The path is dir/<32 hex>.sock. It returns false, leaving addr unset, when the path plus its
// terminating NUL would not fit in sun_path; that is why the check uses >=.
static bool socket_address(const std::string& dir, const Id16& tag, sockaddr_un& addr) {
    std::string path = dir + "/" + tag_hex(tag) + ".sock";
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The directory's permissions are the bus's only access control. A missing one is made closed to
// everyone else; an existing one is used only when it is already so, and is never changed: a
// shared directory (/tmp) or one another user planted, maybe as a link, keeps its mode.
static bool bus_dir_ready(const std::string& dir) {
    std::string shown = printable(dir);
    // Makes each prefix that ends before a slash, then the whole path. Starting at 1 skips an
    // empty prefix for a leading slash, so "/a/b" tries "/a" and then "/a/b". Existing directories
    // give EEXIST and are accepted, and mode 0700 applies only to those made here.
    for (std::size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        // mkdir makes nothing through a link at the path: a link there fails with EEXIST.
        if (mkdir(dir.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) {
            warn("cannot make the bus directory %s: %s", shown.c_str(), std::strerror(errno));
            return false;
        }
    }
    // lstat rather than stat, so a link at the final path is reported as a link. The checks run in
    // order, and only the first fault found is given.
    struct stat st {};
    const char* fault = nullptr;
    if (lstat(dir.c_str(), &st) != 0)
        fault = std::strerror(errno);
    else if (S_ISLNK(st.st_mode))
        fault = "it is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        fault = "it is not a directory";
    else if (st.st_uid != geteuid())
        fault = "it belongs to another user";
    else if (st.st_mode & 077)
        fault = "group or others have access to it";
    if (fault) warn("refusing the bus directory %s: %s", shown.c_str(), fault);
    return !fault;
}

// The path without trailing slashes, which would make lstat follow a link.
static std::string without_trailing_slash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool bus_open(Rns_Node& node) {
    for (Bus& bus : node.buses) {
        // Stripping trailing slashes first gives lstat the link itself, and leaves the socket path
        // with a single separator.
        bus.dir = without_trailing_slash(bus.dir);
        sockaddr_un addr;
        if (!bus_dir_ready(bus.dir)) {
            // Any failure closes every bus opened so far, so the node ends up with none. bus_close
            // skips entries whose fd is below 0.
            bus_close(node);
            return false;
        }
        if (!socket_address(bus.dir, node.tag, addr)) {
            warn("the bus directory path %s is too long", printable(bus.dir).c_str());
            bus_close(node);
            return false;
        }
        bus.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Asks for 1 MiB send and receive buffers. A failed setsockopt is ignored and the kernel's
        // default stays.
        int size = 1 << 20;
        if (bus.fd >= 0) {
            setsockopt(bus.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(bus.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        // bind creates the socket file at this node's tag path, and fails when a file already
        // exists there.
        if (bus.fd < 0 || bind(bus.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            const char* why = std::strerror(errno);
            warn("cannot bind a socket in %s: %s", printable(bus.dir).c_str(), why);
            bus_close(node);
            return false;
        }
    }
    return true;
}

void bus_close(Rns_Node& node) {
    for (Bus& bus : node.buses) {
        if (bus.fd < 0) continue;
        close(bus.fd);
        bus.fd = -1;
        sockaddr_un addr;
        // Removes this node's own socket file. Peers sending to it then get ENOENT, which send_now
        // treats as gone.
        if (socket_address(bus.dir, node.tag, addr)) unlink(addr.sun_path);
        // Queued frames are dropped and the byte total is reset to match.
        bus.pending.clear();
        bus.queued = 0;
    }
}

Bytes frame_begin(const Rns_Node& node, Frame_Type type) {
    // Header: four fixed bytes, the frame type, three zero bytes, then the sender's 16-byte tag.
    // The body follows.
    Bytes f = {'Q', 'R', 'B', '1', type, 0, 0, 0};
    put_bytes(f, node.tag);
    return f;
}

// Full means try again later, and Gone means the socket is missing or refuses. Failed is any other
// error, and flush_peer drops that frame.
enum class Sent { Ok, Full, Gone, Failed };

static Sent send_now(Bus& bus, const Id16& tag, const Bytes& frame) {
    sockaddr_un addr;
    if (!socket_address(bus.dir, tag, addr)) return Sent::Failed;
    ssize_t n = sendto(bus.fd, frame.data(), frame.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (n >= 0) {
        bus.tx_bytes += frame.size();
        bus.tx_packets++;
        return Sent::Ok;
    }
    // A full buffer or an interrupted call: the frame stays queued for a later flush.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)
        return Sent::Full;
    // No socket, or nothing reading behind it: the stale socket file is removed.
    if (errno == ECONNREFUSED || errno == ENOENT) {
        unlink(addr.sun_path);
        return Sent::Gone;
    }
    debug_log("send failed: %s", std::strerror(errno));
    return Sent::Failed;
}

// Each frame counts its size plus a fixed overhead, so many tiny frames still reach the byte caps.
static uint64_t frame_cost(const Bytes& frame) {
    return frame.size() + QUEUE_FRAME_COST;
}

// Sends what is queued for one peer, in order; false when the peer is gone.
static bool flush_peer(Bus& bus, const Id16& tag, Send_Queue& queue) {
    // Stops at the first Full, which keeps the order. Ok and Failed both remove the front frame,
    // so a frame that failed is dropped, not retried. moved marks the last progress, which
    // bus_flush's time-out reads.
    while (!queue.frames.empty()) {
        Sent s = send_now(bus, tag, queue.frames.front());
        if (s == Sent::Full) return true;
        if (s == Sent::Gone) return false;
        queue.bytes -= frame_cost(queue.frames.front());
        bus.queued -= frame_cost(queue.frames.front());
        queue.frames.pop_front();
        queue.moved = now_monotonic();
    }
    return true;
}

// Subtracts the whole queue from the bus total before erasing, keeping bus.queued equal to the sum
// of that bus's queues.
static void queue_drop(Bus& bus, std::map<Id16, Send_Queue>::iterator it) {
    bus.queued -= it->second.bytes;
    bus.pending.erase(it);
}

// Drops a peer's queue and has its links end on the next poll.
static void peer_not_reading(Rns_Node& node, std::size_t b, const Id16& tag) {
    Bus& bus = node.buses[b];
    auto it = bus.pending.find(tag);
    // A peer without a queue has nothing to drop and is not recorded.
    if (it == bus.pending.end()) return;
    debug_log("peer %s not reading: %llu bytes dropped", tag_hex(tag).c_str(),
              static_cast<unsigned long long>(it->second.bytes));
    queue_drop(bus, it);
    node.not_reading.push_back(Peer{tag, b});
}

static uint64_t queued_total(const Rns_Node& node) {
    uint64_t total = 0;
    for (const Bus& bus : node.buses) total += bus.queued;
    return total;
}

// Past the total cap, the peer with the longest queue is the one not reading.
static Peer longest_queue(const Rns_Node& node) {
    // Ties keep the first queue found. If no queue holds any bytes, a default-constructed Peer is
    // returned.
    Peer worst;
    uint64_t most = 0;
    for (std::size_t b = 0; b < node.buses.size(); b++)
        for (const auto& [tag, queue] : node.buses[b].pending)
            if (queue.bytes > most) most = queue.bytes, worst = Peer{tag, b};
    return worst;
}

// Every frame joins the queue first and the whole queue is flushed, so a new frame never overtakes
// older ones. Returns false when the bus is closed, when the peer is gone (it is then added to
// gone), or when its queue passes PEER_QUEUE_BYTES. A queue emptied by the flush is erased at
// once.
bool bus_send(Rns_Node& node, const Peer& peer, Bytes frame) {
    if (peer.bus >= node.buses.size() || node.buses[peer.bus].fd < 0) return false;
    Bus& bus = node.buses[peer.bus];
    auto it = bus.pending.try_emplace(peer.tag).first;
    Send_Queue& queue = it->second;
    // moved is reset only on an empty queue, so a backlog's age counts from its last progress, not
    // from each new frame.
    if (queue.frames.empty()) queue.moved = now_monotonic();
    queue.bytes += frame_cost(frame);
    bus.queued += frame_cost(frame);
    queue.frames.push_back(std::move(frame));
    if (!flush_peer(bus, peer.tag, queue)) {
        queue_drop(bus, it);
        node.gone.push_back(peer);
        return false;
    }
    if (queue.frames.empty()) {
        queue_drop(bus, it);
        return true;
    }
    if (queue.bytes > PEER_QUEUE_BYTES) {
        peer_not_reading(node, peer.bus, peer.tag);
        return false;
    }
    if (queued_total(node) <= QUEUE_TOTAL_BYTES) return true;
    Peer worst = longest_queue(node);
    peer_not_reading(node, worst.bus, worst.tag);
    // Past the cap over all buses, the largest queue is dropped, and it may belong to another
    // peer. This send counts as failed only when that queue was this peer's.
    return worst.tag != peer.tag || worst.bus != peer.bus;
}

static bool parse_sock_name(std::string_view name, Id16& tag) {
    // Accepts exactly 32 lower-case hex digits followed by ".sock" (32 + 5 = 37 characters), the
    // form tag_hex produces; upper case is rejected.
    if (name.size() != 37 || !name.ends_with(".sock")) return false;
    for (std::size_t i = 0; i < 16; i++) {
        int v = 0;
        for (int k = 0; k < 2; k++) {
            char c = name[2 * i + k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        tag[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Lists the socket files in each open bus directory, skipping this node's own. Each peer found
// gets its own copy of the frame through bus_send.
void bus_broadcast(Rns_Node& node, const Bytes& frame) {
    for (std::size_t b = 0; b < node.buses.size(); b++) {
        if (node.buses[b].fd < 0) continue;
        std::vector<Id16> peers;
        if (DIR* d = opendir(node.buses[b].dir.c_str())) {
            while (dirent* e = readdir(d)) {
                Id16 tag;
                if (parse_sock_name(e->d_name, tag) && tag != node.tag) peers.push_back(tag);
            }
            closedir(d);
        }
        for (const Id16& tag : peers) bus_send(node, Peer{tag, b}, frame);
    }
}

void bus_flush(Rns_Node& node) {
    double now = now_monotonic();
    for (std::size_t b = 0; b < node.buses.size(); b++) {
        Bus& bus = node.buses[b];
        for (auto it = bus.pending.begin(); it != bus.pending.end();) {
            // next is taken before the current entry may be erased, since erasing invalidates it.
            auto next = std::next(it);
            Peer peer{it->first, b};
            if (!flush_peer(bus, peer.tag, it->second)) {
                queue_drop(bus, it);
                node.gone.push_back(peer);
            } else if (it->second.frames.empty()) {
                queue_drop(bus, it);
            } else if (now - it->second.moved >= LINK_TIMEOUT) {
                peer_not_reading(node, b, peer.tag);
            }
            it = next;
        }
    }
}

bool bus_pending(const Rns_Node& node) {
    for (const Bus& bus : node.buses)
        if (!bus.pending.empty()) return true;
    return false;
}

// Probes by connecting a fresh datagram socket to the peer's path. Only ECONNREFUSED or ENOENT
// count as dead, so failing to make the probe socket, or any other error, reports alive.
bool bus_peer_alive(const Rns_Node& node, const Peer& peer) {
    if (peer.bus >= node.buses.size()) return false;
    sockaddr_un addr;
    if (!socket_address(node.buses[peer.bus].dir, peer.tag, addr)) return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    bool alive = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
                 (errno != ECONNREFUSED && errno != ENOENT);
    close(fd);
    return alive;
}

void bus_read(Rns_Node& node, int timeout_ms) {
    // Waits only when a positive timeout is given; with 0 it reads only what is already there.
    if (timeout_ms > 0) {
        std::vector<pollfd> fds;
        for (Bus& bus : node.buses)
            if (bus.fd >= 0) fds.push_back(pollfd{bus.fd, POLLIN, 0});
        if (!fds.empty()) poll(fds.data(), fds.size(), timeout_ms);
    }
    // One static 256 KiB buffer serves every read, and receive_frame gets a span into it that the
    // next recv overwrites.
    static Bytes buffer(256 * 1024);
    for (std::size_t b = 0; b < node.buses.size(); b++) {
        // At most FRAMES_PER_POLL frames per bus per call, so a busy bus leaves the others their
        // turn.
        for (int frames = 0; frames < FRAMES_PER_POLL; frames++) {
            if (node.buses[b].fd < 0) break;
            // MSG_TRUNC makes recv return the datagram's full length. A frame larger than the
            // buffer therefore shows n above its size and is skipped, not handled cut short.
            ssize_t n = recv(node.buses[b].fd, buffer.data(), buffer.size(), MSG_TRUNC);
            // Any error, including no data left on the non-blocking socket, ends this bus's turn.
            if (n < 0) break;
            if (static_cast<std::size_t>(n) > buffer.size()) continue;
            node.buses[b].rx_bytes += static_cast<uint64_t>(n);
            node.buses[b].rx_packets++;
            receive_frame(node, b,
                          std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        }
    }
}
