// Announce handling for a peer already known: one announce, taken off the bus once, reaches a
// node again and again; each time the node checks it, refreshes the peer's path and key and
// hands out its event. Hearing a known key again must stay as cheap as it was.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lxmf/hex.h"
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/identity.h"
#include "rns/node.h"

namespace {

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    return addr;
}

struct Bench_Announce {
    std::string root, bus;
    Rns_Node* listener = nullptr;
    Rns_Identity* identity = nullptr;
    int tap = -1; // a socket on the bus that sends the announce to the listener
    sockaddr_un listener_address{};
    std::vector<uint8_t> frame, payload = std::vector<uint8_t>(64 * 1024);
    bool ok = false;

    Bench_Announce() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        bus = root + "/bus";
        const std::string config = root + "/rns.conf";
        std::ofstream(config) << "[interfaces]\n  [[Local Bus]]\n    type = UnixBus\n"
                              << "    enabled = yes\n    path = " << bus << "\n";
        std::ofstream id(root + "/identity", std::ios::binary);
        std::random_device random;
        for (int i = 0; i < 64; ++i) id.put(static_cast<char>(random()));
        id.close();
        if (identity_load(root + "/identity", identity) != 0 ||
            node_create(config, listener) != 0 || node_set_identity(listener, identity) != 0 ||
            node_start(listener) != 0)
            return;
        frame = announce_frame(config);
        listener_address = other_socket();
        ok = !frame.empty() && listener_address.sun_path[0] != 0 && hear_once();
    }
    ~Bench_Announce() {
        if (tap >= 0) close(tap);
        node_destroy(listener);
        identity_destroy(identity);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // The frame of one announce by another node, read off the bus by the tap.
    std::vector<uint8_t> announce_frame(const std::string& config) {
        std::array<uint8_t, 16> tag{};
        std::random_device random;
        for (uint8_t& b : tag) b = static_cast<uint8_t>(random());
        const sockaddr_un own = socket_address(bus + "/" + bytes_hex(tag) + ".sock");
        tap = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (tap < 0 || bind(tap, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
            return {};
        Rns_Node* peer = nullptr;
        Rns_Destination* destination = nullptr;
        const std::string_view aspects[] = {"delivery"};
        std::vector<uint8_t> out(64 * 1024);
        ssize_t n = -1;
        if (node_create(config, peer) == 0 && node_set_identity(peer, identity) == 0 &&
            destination_create(peer, identity, "lxmf", aspects, true, destination) == 0 &&
            node_start(peer) == 0 && destination_announce(destination, {}) == 0) {
            for (pollfd p{tap, POLLIN, 0}; n < 0 && poll(&p, 1, 5000) == 1;) {
                n = recv(tap, out.data(), out.size(), 0);
                if (n > 4 && out[4] != 1) n = -1; // not an announce (a HELLO)
            }
        }
        destination_destroy(destination);
        node_destroy(peer);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    // The listener's socket: the one left on the bus besides the tap's.
    sockaddr_un other_socket() const {
        sockaddr_un own{};
        socklen_t len = sizeof own;
        getsockname(tap, reinterpret_cast<sockaddr*>(&own), &len);
        for (const auto& e : std::filesystem::directory_iterator(bus)) {
            const std::string path = e.path().string();
            if (path.ends_with(".sock") && path != own.sun_path) return socket_address(path);
        }
        return {};
    }

    bool hear_once() {
        if (sendto(tap, frame.data(), frame.size(), 0,
                   reinterpret_cast<const sockaddr*>(&listener_address),
                   sizeof listener_address) < 0)
            return false;
        for (int polls = 0; polls < 100; ++polls) {
            Rns_Event event{};
            if (event_poll(listener, 50, payload, event) != 0) return false;
            if (event_kind(event) == Rns_Event_Kind::Announce) return true;
        }
        return false;
    }
};

void BM_AnnounceOfAKnownPeer(benchmark::State& state) {
    Bench_Announce bench;
    if (!bench.ok) {
        state.SkipWithError("no announce heard");
        return;
    }
    for (auto _ : state) {
        if (!bench.hear_once()) {
            state.SkipWithError("announce lost");
            break;
        }
    }
}
BENCHMARK(BM_AnnounceOfAKnownPeer);

} // namespace
