// Nodes of the local-bus library in one test process, on a fresh bus directory, driven through
// the C interface alone.
#pragma once

#include "librns.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Seen_Event {
    Rns_Event record{};
    std::vector<uint8_t> payload;
    std::string path() const { return record.request_path; }
    std::string reason() const { return record.reason; }
    std::array<uint8_t, 16> link_id() const;
    std::array<uint8_t, 16> request_id() const;
    std::array<uint8_t, 16> destination() const;
};

// A temporary directory, removed with everything in it at the end.
struct Temp_Dir {
    std::string path;
    Temp_Dir();
    ~Temp_Dir();
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;
};

// Writes a configuration file naming one bus interface; returns its path.
std::string write_bus_config(const std::string& dir, const std::string& name,
                             const std::string& bus_dir);
// Writes a 64-byte identity file of random keys; returns its path.
std::string write_identity_file(const std::string& dir, const std::string& name);
// The public key (X25519 then Ed25519) of a 64-byte private key file.
std::array<uint8_t, 64> identity_file_public_key(const std::string& path);
std::array<uint8_t, 16> identity_file_hash(const std::string& path);
// The lxmf.delivery destination hash of the identity in the file.
std::array<uint8_t, 16> delivery_hash_of(const std::string& identity_path);

struct Test_Node {
    std::string identity_path;
    Rns_Node* node = nullptr;
    Rns_Identity* identity = nullptr;
    Rns_Destination* destination = nullptr; // inbound lxmf.delivery
    std::array<uint8_t, 16> hash{};
    std::vector<Seen_Event> events;
    Test_Node(const std::string& config, const std::string& identity_path);
    ~Test_Node();
    void stop();
    std::vector<const Seen_Event*> of_kind(uint32_t kind) const;
    // Takes and returns the first seen event of the kind, or null.
    bool has(uint32_t kind) const { return !of_kind(kind).empty(); }
};

// A bus directory with its configuration file, and nodes on it.
struct Test_Bus {
    Temp_Dir dir;
    std::string bus_dir, config;
    Test_Bus();
    std::unique_ptr<Test_Node> node();
};

// Polls every node until the condition holds or the wait (seconds) runs out.
bool pump(const std::vector<Test_Node*>& nodes, const std::function<bool()>& done,
          double wait = 10.0);
// Polls a while so that in-flight frames land.
void settle(const std::vector<Test_Node*>& nodes, double seconds = 0.2);

// Captures what is written to standard error from its making until take().
struct Stderr_Capture {
    int saved = -1;
    Temp_Dir dir;
    Stderr_Capture();
    ~Stderr_Capture();
    std::string take();
};
