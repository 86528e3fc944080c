// A whole node for the tests: one session on the given data folder and
// network configuration that announces, serves pages and files when asked,
// and keeps the messages it receives in its conversation files.
//
//   node_peer DATA_DIR RNS_CONFIG [serve] [cost N]
//       cost N demands stamps of cost N from senders. The file DATA_DIR/ready
//       appears once the session runs. It runs until SIGTERM, or 120 s.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net/session.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

volatile std::sig_atomic_t stop_asked = 0;

void on_term(int) {
    stop_asked = 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "node_peer: usage: DATA_DIR RNS_CONFIG [serve] [cost N]\n");
        return 2;
    }
    const std::string data_dir = argv[1];
    bool serve = false;
    std::optional<int64_t> cost;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "serve") serve = true;
        if (arg == "cost" && i + 1 < argc) cost = std::atoll(argv[++i]);
    }
    std::signal(SIGTERM, on_term);

    Config config = config_default();
    config_apply_cli_overrides(config, data_dir, "", argv[2]);
    config.stamp_cost = cost;
    Directory directory;
    directory_init(directory);
    Conversations conversations;
    conversations_init(conversations);
    Session session;
    int status = 0;
    if (!session_create(session, config, "node peer", serve) || !session_start(session)) {
        std::fprintf(stderr, "node_peer: %s\n", session.status_text.c_str());
        status = 1;
    } else {
        std::ofstream(data_dir + "/ready") << "ready\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!stop_asked && std::chrono::steady_clock::now() < end) {
            session_poll(session, &directory, &conversations, &config, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    session_close(session);
    conversations_destroy(conversations);
    directory_destroy(directory);
    config_destroy_strings(config);
    return status;
}
