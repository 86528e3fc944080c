// qel-listen: joins the Reticulum network for a while and reports the
// announces it hears.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "cli/clock.h"
#include "cli/constants.h"
#include "cli/output.h"
#include "cli/program.h"
#include "cli/version.h"
#include "cmd/qel-listen/summary.h"
#include "net/session.h"
#include "store/config_load.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t SUMMARY_EVERY_NS = 2 * NS_PER_SECOND;
constexpr auto POLL_PAUSE = std::chrono::milliseconds(100);

// now + timeout seconds, saturating: a timeout past the clock's range
// waits for ever instead of wrapping round to the past.
int64_t listen_deadline(int64_t now, int64_t timeout_sec) {
    if (timeout_sec <= 0) return now;
    const int64_t span =
        timeout_sec > INT64_MAX / NS_PER_SECOND ? INT64_MAX : timeout_sec * NS_PER_SECOND;
    return now > INT64_MAX - span ? INT64_MAX : now + span;
}

void print_header(const Config& config, const Options& options) {
    // The version line under this program's own name.
    write_stdout(std::string("qel-listen ") + APP_VERSION + " (" + build_commit() + " " +
                 build_time() + ")\n");
    write_stdout("identity  " + config.identity_path + "\n");
    write_stdout("rns       " + config.rns_config + "\n");
    // A server given no time serves until a signal stops it.
    if (options.server && options.timeout == 0)
        write_stdout("listen    until stopped\n");
    else
        write_stdout("listen    " + std::to_string(options.timeout) + " seconds\n");
}

void print_started(const Session& session, bool server) {
    write_stdout("delivery  " + session_delivery_hash_hex(session) + "\n");
    // Only a node that serves pages is announced.
    write_stdout(server ? "announced lxmf.delivery and nomadnetwork.node\n"
                        : "announced lxmf.delivery\n");
    if (!server) return;
    write_stdout("page server enabled\n");
    write_stdout("pages     " + session.page_server.pages_directory + "\n");
    write_stdout("files     " + session.page_server.files_directory + "\n");
}

// Prints the session's errors on standard error as they come, so that a
// misconfiguration or a refused message is not passed over in silence. The
// session has cleaned any peer-supplied text in them. A failed creation or
// start ends with an error of its own, which its failure line shows; `skip_last`
// leaves that one out.
void print_session_errors(Session& session, bool skip_last = false) {
    std::array<Session_Event, SESSION_EVENT_CAPACITY> events;
    std::size_t n = session_events_drain(session, events);
    if (skip_last && n > 0 && events[n - 1].kind == Event_Error) n -= 1;
    for (std::size_t i = 0; i < n; ++i)
        if (events[i].kind == Event_Error) write_stderr("session error: " + events[i].text + "\n");
}

// The listener never shows or saves messages; keeping them would let a
// long run grow without bound.
void forget_messages(Conversations& conversations) {
    conversations_destroy(conversations);
    conversations_init(conversations);
}

void listen_loop(Session& session, Directory& directory, Conversations& conversations,
                 const Options& options) {
    const int64_t deadline = listen_deadline(session_now_ns(session), options.timeout);
    int64_t last_summary = session_now_ns(session);
    const bool forever = options.server && options.timeout == 0;
    for (;;) {
        // Tested before the poll: a timeout of 0 never polls.
        if (!forever && deadline - session_now_ns(session) <= 0) break;
        session_poll(session, &directory, &conversations, nullptr, true);
        print_session_errors(session);
        forget_messages(conversations);
        const int64_t now = session_now_ns(session);
        if (now - last_summary >= SUMMARY_EVERY_NS) {
            print_summary(directory, session);
            last_summary = now;
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

int final_report(const Session& session, const Directory& directory, bool server) {
    write_stdout("--- final ---\n");
    print_summary(directory, session);
    if (server) {
        write_stdout("served    " + std::to_string(session.page_server.total_served) + "\n");
        write_stdout("ok\n");
        return EXIT_OK;
    }
    if (directory_count_kind(directory, Peer_Kind::Lxmf) == 0 &&
        directory_count_kind(directory, Peer_Kind::Node) == 0) {
        write_stderr("no lxmf.delivery or nomadnetwork.node announces heard\n");
        return EXIT_FAILURE;
    }
    write_stdout("ok\n");
    return EXIT_OK;
}

// The display name of the configuration file, as the client reads it. On a
// client's data directory the listener announces the user's own identity:
// under any other name every peer would rename the user.
std::string configured_display_name(const Config& config) {
    Config file = config;
    config_load(file);
    std::string name = file.display_name;
    config_destroy_strings(file);
    return name;
}

// The listening mode itself; it runs on the built-in configuration and the
// command-line paths (of the configuration file only the display name), and
// writes no peer or conversation file.
int listen_main(const Config& config, const Options& options) {
    // A directory that cannot be made shows as a session failure below.
    config_ensure_data_dir(config);
    print_header(config, options);

    Session session;
    session.clock = clock_now_ns;
    Directory directory;
    Conversations conversations;
    directory_init(directory);
    conversations_init(conversations);

    int code = EXIT_OK;
    if (!session_create(session, config, configured_display_name(config), options.server)) {
        print_session_errors(session, true);
        write_stderr("session create failed: " + session.status_text + "\n");
        code = EXIT_FAILURE;
    } else if (!session_start(session)) {
        print_session_errors(session, true);
        write_stderr("session start failed: " + session.status_text + "\n");
        code = EXIT_FAILURE;
    } else {
        print_session_errors(session);
        print_started(session, options.server);
        listen_loop(session, directory, conversations, options);
        code = final_report(session, directory, options.server);
    }

    session_close(session);
    directory_destroy(directory);
    conversations_destroy(conversations);
    return code;
}

} // namespace

int main(int argc, char** argv) {
    program_main(argc, argv, true, listen_main);
}
