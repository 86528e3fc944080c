// A whole node for the tests: one session on the given data folder and
// network configuration that announces, serves pages and files when asked,
// and keeps the messages it receives in its conversation files.
//
//   node_peer DATA_DIR RNS_CONFIG [serve] [cost N] [record FILE]
//       cost N demands stamps of cost N from senders. record FILE appends a
//       line "PATH HEX" for every page or file request: the request path and
//       the request data it carried, in hexadecimal. The file DATA_DIR/ready
//       appears once the session runs. It runs until SIGTERM, or 120 s.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lxmf/hex.h"
#include "net/conversation_saves.h"
#include "net/inbound.h"
#include "net/session.h"
#include "rns/event.h"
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
    std::string record;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "serve") serve = true;
        if (arg == "cost" && i + 1 < argc) cost = std::atoll(argv[++i]);
        if (arg == "record" && i + 1 < argc) record = argv[++i];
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
        const std::span<uint8_t> buffer = session_poll_buffer(session);
        while (!stop_asked && std::chrono::steady_clock::now() < end) {
            // One drain serves and records: a request that arrived between a drain
            // of our own and the session's would be served without a record line.
            Rns_Event event{};
            while (event_poll(session.node, 0, buffer, event) == 0 &&
                   event_kind(event) != Rns_Event_Kind::None) {
                if (!record.empty() && event_kind(event) == Rns_Event_Kind::Request) {
                    std::string_view path;
                    event_path(event, path);
                    std::ofstream(record, std::ios::app)
                        << path << " " << bytes_hex(event_data(event)) << "\n";
                }
                session_handle_event(session, event, &directory, &conversations, &config);
                event = Rns_Event{};
            }
            // What the session's own poll does after its drain; this node starts no jobs.
            session_save_conversations(session, &directory, &conversations, &config);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    session_close(session);
    conversations_destroy(conversations);
    directory_destroy(directory);
    config_destroy_strings(config);
    return status;
}
