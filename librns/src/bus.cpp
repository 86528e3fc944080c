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

static std::string tag_hex(const Id16& tag) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : tag) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

static bool socket_address(const std::string& dir, const Id16& tag, sockaddr_un& addr) {
    std::string path = dir + "/" + tag_hex(tag) + ".sock";
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The directory's permissions are the bus's only access control: it must be the user's own and
// closed to everyone else. One made by another user is refused; one of ours left open is closed.
static bool make_dir(const std::string& dir) {
    for (std::size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
}

bool bus_open(Rns_Node& node) {
    for (Bus& bus : node.buses) {
        sockaddr_un addr;
        if (!make_dir(bus.dir) || !socket_address(bus.dir, node.tag, addr)) {
            debug_log("cannot use bus directory %s", bus.dir.c_str());
            bus_close(node);
            return false;
        }
        bus.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int size = 1 << 20;
        if (bus.fd >= 0) {
            setsockopt(bus.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(bus.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        if (bus.fd < 0 || bind(bus.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            debug_log("cannot bind in %s: %s", bus.dir.c_str(), std::strerror(errno));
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
        if (socket_address(bus.dir, node.tag, addr)) unlink(addr.sun_path);
        bus.pending.clear();
    }
}

Bytes frame_begin(const Rns_Node& node, Frame_Type type) {
    Bytes f = {'Q', 'R', 'B', '1', type, 0, 0, 0};
    put_bytes(f, node.tag);
    return f;
}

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
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)
        return Sent::Full;
    if (errno == ECONNREFUSED || errno == ENOENT) {
        unlink(addr.sun_path);
        return Sent::Gone;
    }
    debug_log("send failed: %s", std::strerror(errno));
    return Sent::Failed;
}

// Sends what is queued for one peer, in order; false when the peer is gone.
static bool flush_peer(Bus& bus, const Id16& tag, std::deque<Bytes>& queue) {
    while (!queue.empty()) {
        Sent s = send_now(bus, tag, queue.front());
        if (s == Sent::Full) return true;
        if (s == Sent::Gone) {
            queue.clear();
            return false;
        }
        queue.pop_front();
    }
    return true;
}

bool bus_send(Rns_Node& node, const Peer& peer, Bytes frame) {
    if (peer.bus >= node.buses.size() || node.buses[peer.bus].fd < 0) return false;
    Bus& bus = node.buses[peer.bus];
    auto& queue = bus.pending[peer.tag];
    queue.push_back(std::move(frame));
    bool alive = flush_peer(bus, peer.tag, queue);
    if (queue.empty()) bus.pending.erase(peer.tag);
    if (!alive) node.gone.push_back(peer);
    return alive;
}

static bool parse_sock_name(std::string_view name, Id16& tag) {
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
    std::vector<Peer> gone;
    for (std::size_t b = 0; b < node.buses.size(); b++) {
        Bus& bus = node.buses[b];
        for (auto it = bus.pending.begin(); it != bus.pending.end();) {
            if (!flush_peer(bus, it->first, it->second)) gone.push_back(Peer{it->first, b});
            it = it->second.empty() ? bus.pending.erase(it) : std::next(it);
        }
    }
    node.gone.insert(node.gone.end(), gone.begin(), gone.end());
}

bool bus_pending(const Rns_Node& node) {
    for (const Bus& bus : node.buses)
        if (!bus.pending.empty()) return true;
    return false;
}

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
    if (timeout_ms > 0) {
        std::vector<pollfd> fds;
        for (Bus& bus : node.buses)
            if (bus.fd >= 0) fds.push_back(pollfd{bus.fd, POLLIN, 0});
        if (!fds.empty()) poll(fds.data(), fds.size(), timeout_ms);
    }
    static Bytes buffer(256 * 1024);
    for (std::size_t b = 0; b < node.buses.size(); b++) {
        for (;;) {
            if (node.buses[b].fd < 0) break;
            ssize_t n = recv(node.buses[b].fd, buffer.data(), buffer.size(), MSG_TRUNC);
            if (n < 0) break;
            if (static_cast<std::size_t>(n) > buffer.size()) continue;
            node.buses[b].rx_bytes += static_cast<uint64_t>(n);
            node.buses[b].rx_packets++;
            receive_frame(node, b,
                          std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        }
    }
}
