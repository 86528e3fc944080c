// qel-listen: joins the Reticulum network for a while and reports the
// announces it hears.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli/clock.h"
#include "cli/constants.h"
#include "cli/daemon.h"
#include "cli/data_dir_lock.h"
#include "cli/output.h"
#include "cli/program.h"
#include "cli/version.h"
#include "cmd/qel-listen/summary.h"
#include "cmd/qel-listen/unserved.h"
#include "net/session.h"
#include "store/config_load.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/file_read.h"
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
    print_unserved(session.page_server);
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
    for (std::size_t i = 0; i < n; ++i) {
        if (events[i].kind == Event_Error) write_stderr("session error: " + events[i].text + "\n");
        // The end of a failing save, said once as its start was.
        if (events[i].kind == Event_Saved) write_stderr("session: " + events[i].text + "\n");
    }
}

// Conversations are let go once on disk: the session reads one from its file
// when a message comes for it, so a long run on a client's directory holds
// no more than one on a directory of its own, which saves nothing and keeps
// nothing. One whose save failed stays for the next try.
void let_go_of_saved(Conversations& conversations, bool keep) {
    std::erase_if(conversations.items,
                  [keep](const Conversation& c) { return !keep || !c.unsaved; });
}

// `keep`: the configuration whose conversations take the messages received,
// or null when they are forgotten.
void listen_loop(Session& session, Directory& directory, Conversations& conversations,
                 const Config* keep, const Options& options) {
    const int64_t deadline = listen_deadline(session_now_ns(session), options.timeout);
    int64_t last_summary = session_now_ns(session);
    const bool forever = options.server && options.timeout == 0;
    // A stop signal ends the run as the time limit does, and so does an output
    // that can no longer be written (a reader that went away).
    while (!stop_requested() && !output_failed()) {
        // Tested before the poll: a timeout of 0 never polls.
        if (!forever && deadline - session_now_ns(session) <= 0) break;
        session_poll(session, &directory, &conversations, keep, true);
        print_session_errors(session);
        let_go_of_saved(conversations, keep != nullptr);
        const int64_t now = session_now_ns(session);
        if (now - last_summary >= SUMMARY_EVERY_NS) {
            print_summary(directory, session);
            last_summary = now;
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

// `saved`: every message received is on disk; "ok" says so too.
int final_report(const Session& session, const Directory& directory, bool server, bool saved) {
    write_stdout("--- final ---\n");
    print_summary(directory, session);
    if (server)
        write_stdout("served    " + std::to_string(session.page_server.total_served) + "\n");
    if (!server && directory_count_kind(directory, Peer_Kind::Lxmf) == 0 &&
        directory_count_kind(directory, Peer_Kind::Node) == 0) {
        write_stderr("no lxmf.delivery or nomadnetwork.node announces heard\n");
        return EXIT_FAILURE;
    }
    if (!saved) return EXIT_FAILURE;
    write_stdout("ok\n");
    return EXIT_OK;
}

// What the configuration file makes of the run. A data directory with one
// is a client's: there the listener announces the user's own identity, under
// the user's name (under any other every peer would rename the user), and
// what it receives is the user's, kept with the user's conversations.
struct Client_Directory {
    bool found = false;
    std::string display_name;
};

Client_Directory read_client_directory(const Config& config) {
    Config file = config;
    Client_Directory client;
    client.found = config_load(file);
    client.display_name = file.display_name;
    config_destroy_strings(file);
    return client;
}

void say_not_locked(const std::string& path, const std::string& problem) {
    write_stderr("qel-listen: cannot lock " + path + ": " + problem + "\n");
}

// Holds the user's data directory against resets while messages may be
// written there: by the lock file shared with the client and the daemon, and
// by the listener's own pid file, which still tells when the lock file is
// deleted. True when the pid file was taken, to be removed at the end.
bool hold_user_directory(const Config& config) {
    std::string problem;
    if (!data_dir_lock_shared(config.data_dir, &problem))
        say_not_locked(data_dir_lock_path(config.data_dir), problem);
    const std::string pid_path = listener_pid_path(config.data_dir);
    if (!daemon_take_pid(pid_path, &problem)) {
        say_not_locked(pid_path, problem);
        return false;
    }
    if (!daemon_write_pid(pid_path)) {
        say_not_locked(pid_path, file_error_text(errno));
        return false;
    }
    return true;
}

// The saves the loop could not finish are tried once more; false, with a
// line for each, when a message is still not on disk.
bool save_left(Conversations& conversations, const Config& config) {
    conversations_save_unsaved(conversations, config);
    bool saved = true;
    for (const Conversation& c : conversations.items) {
        if (!c.unsaved) continue;
        write_stderr("could not save conversation with " + hash_hex(c.peer_hash) + ": " +
                     file_error_text(c.save_error) + "\n");
        saved = false;
    }
    return saved;
}

// The listening mode itself; it runs on the built-in configuration and the
// command-line paths (of the configuration file only the display name). It
// writes no peer file, and conversation files only on a client's directory.
int listen_main(const Config& config, const Options& options) {
    // Before anything is held that a stop must release.
    install_stop_signals();
    // A directory that cannot be made shows as a session failure below.
    config_ensure_data_dir(config);
    print_header(config, options);

    const Client_Directory client = read_client_directory(config);
    Session session;
    session.clock = clock_now_ns;
    Directory directory;
    Conversations conversations;
    directory_init(directory);
    conversations_init(conversations);
    const bool pid_taken = client.found && hold_user_directory(config);
    if (client.found) {
        // A forgery under a peer the user knows is refused as the client would.
        directory_read_keys(directory, config);
        if (!directory.load_problem.empty())
            write_stderr("qel-listen: " + directory.load_problem + "\n");
    }
    const Config* keep = client.found ? &config : nullptr;

    int code = EXIT_OK;
    if (!session_create(session, config, client.display_name, options.server)) {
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
        listen_loop(session, directory, conversations, keep, options);
        const bool saved = !keep || save_left(conversations, config);
        // A run its output ended did not listen its time: a report (say, of no
        // announces heard) would be untrue, so the failed write is all it says.
        code = output_failed() ? EXIT_FAILURE
                               : final_report(session, directory, options.server, saved);
    }
    code = exit_code_after_output(code, "qel-listen");

    session_close(session);
    directory_destroy(directory);
    conversations_destroy(conversations);
    if (pid_taken) daemon_remove_pid(listener_pid_path(config.data_dir));
    return code;
}

} // namespace

int main(int argc, char** argv) {
    program_main(argc, argv, true, listen_main);
}
