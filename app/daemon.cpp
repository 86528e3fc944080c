#include "app/daemon.h"

#include <array>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/client_data.h"
#include "cli/clock.h"
#include "cli/daemon.h"
#include "cli/data_dir_lock.h"
#include "cli/output.h"
#include "cli/version.h"
#include "net/own_identity.h"
#include "net/session.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/peer_directory.h"
#include "ui/stderr_redirect.h"

namespace {

// Event texts may carry what a peer sent (a link's close reason): control
// characters, C1 ones in UTF-8 form included, become spaces in the log.
std::string log_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The daemon's own lines go where the redirection found the standard streams
// (daemon.log), while the library's output goes to librns.log.
struct Daemon_Log {
    const Stderr_Redirect* redirect;
    std::string path;

    void line(std::string_view text) const {
        write_rotated(redirect->active ? redirect->saved_stdout : STDOUT_FILENO, text);
    }
    void error(std::string_view text) const {
        write_rotated(redirect->active ? redirect->saved_stderr : STDERR_FILENO, text);
    }
    // Every descriptor that may be on daemon.log follows it to the new file.
    void write_rotated(int fd, std::string_view text) const {
        const std::string out = std::string(text) + "\n";
        const int fds[] = {STDOUT_FILENO, STDERR_FILENO, redirect->saved_stdout,
                           redirect->saved_stderr};
        daemon_log_rotate(path, fds, out.size());
        write_fd(fd, out);
    }
};

// The log line of a session event; empty for the kinds that write none.
// An event without a detail is logged as the word alone.
std::string event_line(const Session_Event& event) {
    std::string_view word;
    switch (event.kind) {
    case Event_Online: word = "online"; break;
    case Event_Offline: word = "offline"; break;
    case Event_Message_Received: word = "message received"; break;
    case Event_Sent: word = "send ok"; break;
    case Event_Send_Failed: word = "send failed"; break;
    case Event_Error: word = "error"; break;
    // A sentence of its own: "peers saved after 3 retries".
    case Event_Saved: return log_safe(event.text);
    default: return "";
    }
    if (event.text.empty()) return std::string(word);
    return std::string(word) + " " + log_safe(event.text);
}

void sleep_ns(int64_t ns) {
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // A stop signal cuts the sleep short; the loop then sees the flag.
    nanosleep(&wait, nullptr);
}

struct Daemon {
    Config config;
    Directory directory;
    Conversations conversations;
    Session session;
    Stderr_Redirect redirect{};
    std::string pid_path;
};

// Lines naming the conversations that could not be written.
std::vector<std::string> save_all(Daemon& d) {
    return client_records_save(d.directory, d.conversations, d.config);
}

// What every exit after the pid file was written does last.
void release(Daemon& d) {
    conversations_destroy(d.conversations);
    directory_destroy(d.directory);
    stderr_redirect_stop(d.redirect);
    daemon_remove_pid(d.pid_path);
}

int run_loop(Daemon& d, const Daemon_Log& log) {
    int64_t last_save = clock_now_ns();
    std::array<Session_Event, 32> events;
    while (!stop_requested()) {
        session_poll(d.session, &d.directory, &d.conversations, &d.config, d.config.auto_announce);
        const std::size_t count = session_events_drain(d.session, events);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text = event_line(events[i]);
            if (!text.empty()) log.line(text);
            events[i].text.clear();
        }
        if (clock_now_ns() - last_save >= DAEMON_SAVE_INTERVAL_NS) {
            save_all(d);
            last_save = clock_now_ns();
        }
        sleep_ns(DAEMON_SLEEP_NS);
    }
    log.line("qel-tui daemon stopping");
    save_all(d);
    session_close(d.session);
    const std::vector<std::string> lost = save_all(d);
    for (const std::string& line : lost) log.error("qel-tui daemon: " + line);
    release(d);
    return lost.empty() ? 0 : 1;
}

int run_detached(Daemon& d) {
    install_stop_signals();
    if (!daemon_write_pid(d.pid_path)) {
        write_stderr("qel-tui daemon: failed to write pid file\n");
        return 1;
    }
    stderr_redirect_start(d.redirect, d.config.data_dir + "/librns.log");
    const Daemon_Log log{&d.redirect, daemon_log_path(d.config.data_dir)};

    const std::string unlocked = client_records_load(d.directory, d.conversations, d.config);
    if (!unlocked.empty())
        log.error("qel-tui daemon: cannot lock " + data_dir_lock_path(d.config.data_dir) + ": " +
                  unlocked);
    if (!d.directory.load_problem.empty()) log.error("qel-tui daemon: " + d.directory.load_problem);
    for (const std::string& file : d.conversations.unreadable_files)
        log.error("qel-tui daemon: cannot read " + file);

    // The session's deadlines run on the daemon's clock, which tests move.
    d.session.clock = clock_now_ns;
    const char* failed = nullptr;
    if (!session_create(d.session, d.config, d.config.display_name, false))
        failed = "create";
    else if (!session_start(d.session))
        failed = "start";
    if (failed != nullptr) {
        log.error("qel-tui daemon: session " + std::string(failed) +
                  " failed: " + log_safe(d.session.status_text));
        session_close(d.session);
        save_all(d);
        release(d);
        return 1;
    }
    log.line("qel-tui daemon online delivery=" + session_delivery_hash_hex(d.session));
    return run_loop(d, log);
}

// Loads the identity, or makes it on the first start, before detaching; the
// session loads it again.
bool identity_ready(const Config& config, std::string& problem) {
    Lxmf_Identity identity{};
    Own_Identity_Failure failure;
    if (own_identity_load_or_make(config, identity, failure)) return true;
    problem = failure.reason;
    return false;
}

// A start refused before detaching, by the file that cannot be used.
void refuse_start(std::string_view label, const std::string& path, const std::string& problem) {
    write_stderr("qel-tui: cannot use " + std::string(label) + " " + path + ": " + problem +
                 "; daemon not started\n");
}

} // namespace

int run_daemon(const Options& options) {
    Daemon d;
    client_config_load(d.config, &options);
    // The detached daemon works from "/": relative paths (given, found or read
    // from the configuration file) keep naming what they named here.
    config_paths_absolute(d.config);
    d.pid_path = daemon_pid_path(d.config.data_dir);
    const std::string log_path = daemon_log_path(d.config.data_dir);

    int status = 1;
    std::string problem;
    int log_fd = -1;
    config_ensure_data_dir(d.config);
    const Pid_Read running = daemon_running_pid(d.pid_path);
    if (running.ok) {
        write_stderr("qel-tui: daemon already running (pid " + std::to_string(running.pid) + ")\n");
    } else if (!daemon_take_pid(d.pid_path, &problem)) {
        // The pid file and the log are taken before the fork (the daemon
        // inherits them), and the identity is loaded, so a start that cannot
        // have them fails here, where the user sees it.
        refuse_start("pid file", d.pid_path, problem);
    } else if (!identity_ready(d.config, problem)) {
        daemon_remove_pid(d.pid_path);
        refuse_start("identity", d.config.identity_path, problem);
    } else if ((log_fd = daemon_log_open(log_path, &problem)) < 0) {
        daemon_remove_pid(d.pid_path);
        refuse_start("log file", log_path, problem);
    } else {
        // Written straight to the descriptor: it must reach the terminal
        // before the fork.
        write_stdout("qel-tui " + version_long() + " daemon\n" + "pid file  " + d.pid_path + "\n" +
                     "log file  " + log_path + "\n" + "identity  " + d.config.identity_path + "\n" +
                     "detaching...\n");
        const Daemonize_Result detached = daemonize(log_fd);
        if (!detached.ok)
            write_stderr("qel-tui: " + detached.error + "\n");
        else
            status = run_detached(d);
    }
    config_destroy_strings(d.config);
    return status;
}
