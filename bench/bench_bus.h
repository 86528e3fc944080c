// A bus of its own for a benchmark, and announces of new destinations read off another one.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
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

inline sockaddr_un socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    return addr;
}

// A fresh folder with a bus and its configuration, and an identity file.
struct Bench_Bus {
    std::string root, bus, config;
    Bench_Bus() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        bus = root + "/bus";
        config = root + "/rns.conf";
        std::ofstream(config) << "[interfaces]\n  [[Local Bus]]\n    type = UnixBus\n"
                              << "    enabled = yes\n    path = " << bus << "\n";
        std::filesystem::create_directory(bus);
        std::filesystem::permissions(bus, std::filesystem::perms::owner_all);
        std::ofstream id(root + "/identity", std::ios::binary);
        std::random_device random;
        for (int i = 0; i < 64; ++i) id.put(static_cast<char>(random()));
    }
    ~Bench_Bus() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // A socket of a made-up tag on the bus; -1 when it cannot be bound.
    int tap() const {
        std::array<uint8_t, 16> tag{};
        std::random_device random;
        for (uint8_t& b : tag) b = static_cast<uint8_t>(random());
        const sockaddr_un own = socket_address(bus + "/" + bytes_hex(tag) + ".sock");
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
};

// The announces of `count` destinations never heard before, one frame each, as a tap on a bus of
// their own reads them. Made in a child process: its own destinations' keys, which a process
// never lets go, stay out of the measured one.
inline std::vector<std::vector<uint8_t>> crowd_announces(int count) {
    Bench_Bus where;
    const std::string saved = where.root + "/frames";
    const pid_t child = fork();
    if (child == 0) {
        int tap = -1;
        Rns_Node* crowd = nullptr;
        Rns_Identity* identity = nullptr;
        std::vector<Rns_Destination*> destinations;
        std::ofstream out(saved, std::ios::binary);
        if (identity_load(where.root + "/identity", identity) == 0 &&
            node_create(where.config, crowd) == 0 && node_set_identity(crowd, identity) == 0) {
            for (int i = 0; i < count; ++i) {
                const std::string aspect = std::to_string(i);
                const std::string_view aspects[] = {aspect};
                Rns_Destination* d = nullptr;
                if (destination_create(crowd, identity, "crowd", aspects, true, d) == 0)
                    destinations.push_back(d);
            }
            if (node_start(crowd) == 0 && (tap = where.tap()) >= 0)
                for (Rns_Destination* d : destinations) destination_announce(d, {});
        }
        std::vector<uint8_t> payload(64 * 1024), frame(64 * 1024);
        for (int taken = 0, idle = 0; tap >= 0 && taken < count && idle < 1000;) {
            Rns_Event event{};
            event_poll(crowd, 0, payload, event); // sends what waits for the tap
            const ssize_t n = recv(tap, frame.data(), frame.size(), MSG_DONTWAIT);
            if (n > 4 && frame[4] == 1) { // an announce
                const uint32_t size = static_cast<uint32_t>(n);
                out.write(reinterpret_cast<const char*>(&size), sizeof size);
                out.write(reinterpret_cast<const char*>(frame.data()), n);
                taken++;
            }
            idle = n > 0 ? 0 : idle + 1;
            if (n <= 0) usleep(1000);
        }
        out.close();
        _exit(0);
    }
    std::vector<std::vector<uint8_t>> frames;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return frames;
    std::ifstream in(saved, std::ios::binary);
    for (uint32_t size = 0; in.read(reinterpret_cast<char*>(&size), sizeof size);) {
        frames.emplace_back(size);
        in.read(reinterpret_cast<char*>(frames.back().data()), size);
    }
    return frames;
}

// Sends the frames from the tap to the node in their order, taking its events meanwhile, until it
// has heard them all; whether it has.
inline bool hear_all(Rns_Node* node, int tap, const sockaddr_un& to, std::vector<uint8_t>& payload,
                     const std::vector<const std::vector<uint8_t>*>& frames) {
    std::size_t heard = 0;
    const auto take_events = [&] {
        Rns_Event event{};
        while (event_poll(node, 0, payload, event) == 0 &&
               event_kind(event) != Rns_Event_Kind::None)
            heard += event_kind(event) == Rns_Event_Kind::Announce;
    };
    for (const auto* f : frames)
        while (sendto(tap, f->data(), f->size(), MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR) return false;
            take_events();
        }
    for (int polls = 0; heard < frames.size() && polls < 100000; ++polls) take_events();
    return heard == frames.size();
}
