// Sessions on a fresh bus: a temporary root holding the bus folder, one data
// folder per node with a network configuration naming that bus, and HOME.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/session.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/peer_directory.h"
#include "support/test_env.h"

class Bus_Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-net-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        bus = root + "/bus";
        std::filesystem::create_directories(root + "/home");
        setenv("HOME", (root + "/home").c_str(), 1);
        unsetenv("QEL_RNS_CONFIG");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // A configuration whose data folder is root/<name>/data and whose
    // network configuration puts the node on this test's bus.
    Config node_config(const std::string& name) {
        const std::string dir = root + "/" + name;
        std::filesystem::create_directories(dir);
        const std::string rns = dir + "/rns.conf";
        write_bus_config(rns, bus);
        Config config = config_default();
        config_apply_cli_overrides(config, dir + "/data", "", rns);
        return config;
    }

    // Polls until the condition holds or 10 s of real time have passed; the
    // wait is for the other nodes' traffic, not for a deadline.
    static bool poll_until(std::vector<Session*> sessions, const std::function<bool()>& done,
                           Directory* directory = nullptr, Conversations* conversations = nullptr,
                           const Config* config = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            for (Session* s : sessions) session_poll(*s, directory, conversations, config, false);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::string root;
    std::string bus;
};

struct Node {
    Config config;
    Session session;
    Directory directory;
    Conversations conversations;
    Node() {
        directory_init(directory);
        conversations_init(conversations);
    }
    ~Node() {
        session_close(session);
        directory_destroy(directory);
        conversations_destroy(conversations);
        config_destroy_strings(config);
    }
    void poll(bool with_config = true) {
        session_poll(session, &directory, &conversations, with_config ? &config : nullptr, false);
    }
};

// Runs a program and polls the sessions while it runs; its exit status, or
// -1 when it did not end within 30 s.
inline int run_while_polling(const std::vector<std::string>& argv,
                             const std::function<void()>& poll) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        poll();
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}
