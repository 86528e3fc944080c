// What the job tests share: a session on a fresh bus whose clock a test can
// move, hand-made library events, and test peers run as processes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus_fixture.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "store/conversation_file.h"

// A library event made by hand; the payload lives in the record's vector.
struct Fake_Event {
    Rns_Event record{};
    std::vector<uint8_t> payload;

    explicit Fake_Event(Rns_Event_Kind kind) { record.kind = static_cast<uint32_t>(kind); }
    Fake_Event& link(std::span<const uint8_t> id) {
        std::memcpy(record.link_id, id.data(), std::min<std::size_t>(id.size(), 16));
        record.link_id_len = std::min<std::size_t>(id.size(), 16);
        return *this;
    }
    Fake_Event& destination(const Hash& hash) {
        std::memcpy(record.destination, hash.data(), 16);
        record.destination_len = 16;
        return *this;
    }
    Fake_Event& request(std::span<const uint8_t> id) {
        std::memcpy(record.request_id, id.data(), std::min<std::size_t>(id.size(), 16));
        record.request_id_len = std::min<std::size_t>(id.size(), 16);
        return *this;
    }
    Fake_Event& reason(std::string_view text) {
        std::memcpy(record.reason, text.data(), std::min<std::size_t>(text.size(), 255));
        return *this;
    }
    Fake_Event& data(std::vector<uint8_t> bytes) {
        payload = std::move(bytes);
        return *this;
    }
    const Rns_Event& get() {
        record.payload = payload.data();
        record.payload_len = payload.size();
        record.payload_cap = payload.size();
        return record;
    }
};

inline Hash hash_of_byte(uint8_t b) {
    Hash h{};
    h.fill(b);
    return h;
}

inline std::vector<uint8_t> text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A test peer run as a separate process; stopped (SIGTERM, then waited for)
// when the object goes.
class Peer_Process {
public:
    explicit Peer_Process(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Peer_Process() { stop(); }
    Peer_Process(const Peer_Process&) = delete;
    Peer_Process& operator=(const Peer_Process&) = delete;

    // Exit status, or -1 when it did not end within 10 s and was killed.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int raw = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                pid_ = 0;
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        pid_ = 0;
        return status_ = -1;
    }

private:
    pid_t pid_ = 0;
    int status_ = -1;
};

inline std::string tool_path(const std::string& name) {
    return std::string(QEL_TEST_BIN_DIR) + "/" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Jobs_Test : public Bus_Test {
protected:
    void SetUp() override {
        Bus_Test::SetUp();
        base_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    }

    // The local node: real time plus whatever the test has moved the clock by.
    void start_local(Node& node, const std::string& name = "me") {
        node.config = node_config(name);
        node.session.clock = [this] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() +
                   moved_ns;
        };
        ASSERT_TRUE(session_create(node.session, node.config, name, false));
        ASSERT_TRUE(session_start(node.session));
    }

    void move_clock(int64_t seconds) { moved_ns += seconds * 1'000'000'000; }

    // A fresh identity saved where a node of that name keeps its own.
    Lxmf_Identity make_identity(const std::string& name) {
        Config config = node_config(name);
        Lxmf_Identity identity{};
        EXPECT_TRUE(identity_generate(identity));
        EXPECT_TRUE(config_ensure_data_dir(config));
        EXPECT_TRUE(identity_save_file(identity, config.identity_path));
        config_destroy_strings(config);
        return identity;
    }

    std::string data_dir(const std::string& name) { return root + "/" + name + "/data"; }
    std::string rns_config(const std::string& name) { return root + "/" + name + "/rns.conf"; }

    // Starts a node_peer (a whole session in its own process) and waits until it runs.
    std::unique_ptr<Peer_Process> start_node_peer(const std::string& name,
                                                  std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {tool_path("node_peer"), data_dir(name), rns_config(name)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto peer = std::make_unique<Peer_Process>(argv);
        const std::string ready = data_dir(name) + "/ready";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(std::filesystem::exists(ready)) << name << " did not start";
        return peer;
    }

    // Polls the node until the condition holds or the real time runs out
    // (20 s unless given); calls `each` after every poll.
    bool poll_node(Node& node, const std::function<bool()>& done,
                   const std::function<void()>& each = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            node.poll();
            if (each) each();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool heard(Node& node, const Hash& destination) {
        return poll_node(node, [&] {
            for (const auto& e : node.directory.entries)
                if (e.hash == destination) return true;
            return false;
        });
    }

    int64_t base_ns = 0;
    int64_t moved_ns = 0;
};
