/*
 * Drives a program under test inside a detached tmux session whose socket lives in a temporary
 * folder of its own. tmux_start writes a shell script that records the terminal settings, the
 * program's pid and its exit status as files in that folder, and runs it in the pane of a session
 * named t. Every other call runs a tmux command on the same socket through tmux_run and reads its
 * output. The wait functions poll those files or the captured screen until a condition holds or
 * the timeout passes. tmux_kill, which the destructor also runs, stops the server and removes the
 * folder.
 */
#include "tmux_session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Milliseconds between the checks of poll_until, so a wait can overshoot its timeout by up to this
// much.
constexpr int POLL_MS = 20;

// status is tmux's exit code, or -1 when tmux could not be started or a signal ended it.
struct Run_Result {
    int status = -1;
    std::string out;
};

// Runs tmux on the session's socket and collects its standard output.
Run_Result tmux_run(const Tmux_Session& session, const std::vector<std::string>& args) {
    // -u forces UTF-8 output and -f /dev/null keeps any user configuration out, so every test sees
    // the same tmux.
    std::vector<std::string> full = {"tmux", "-u", "-S", session.dir + "/sock", "-f", "/dev/null"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);

    Run_Result result;
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of tmux; only the dup2 copy on standard output, which
    // does not carry the flag, reaches it.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading, or read would never see end of file.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return result;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    // tmux is reaped only after its output has been drained; waiting first could leave tmux
    // blocked on a full pipe.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Wraps s in single quotes and turns each quote inside into '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// nullopt only when the file cannot be opened, as before it has been renamed into place.
std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trim_newline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Polls `ready` every few milliseconds until it holds or the time is up.
template <typename F> bool poll_until(int timeout_ms, F ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
}

// The script run in the pane. Files appear by rename so that a reader never
// sees half of one.
std::string pane_script(const Tmux_Session& session, const Tmux_Spec& spec) {
    std::string d = shell_quote(session.dir);
    // env takes its -u options before the assignments.
    std::string command = "env";
    // Entries whose value is nullopt are removed from the program's environment; the rest are set
    // by the assignments that follow.
    for (const auto& [name, value] : spec.env)
        if (!value) command += " -u " + shell_quote(name);
    for (const auto& [name, value] : spec.env)
        if (value) command += " " + shell_quote(name + "=" + *value);
    command += " " + shell_quote(spec.program);
    for (const auto& a : spec.args) command += " " + shell_quote(a);
    // The script saves the terminal settings. An inner sh then writes its own pid and execs the
    // program, so the pid file holds the program's pid. Once the program ends, the script saves
    // the settings again and then its status, and it sleeps so that the pane, and the last screen
    // with it, stays. ulimit -c 0 stops a crash from leaving a core file.
    return "#!/bin/sh\n"
           "d=" + d + "\n"
           "ulimit -c 0\n"
           "stty -g > \"$d/stty.before.tmp\"; mv \"$d/stty.before.tmp\" \"$d/stty.before\"\n"
           "sh -c 'echo $$ > \"$0/pid.tmp\"; mv \"$0/pid.tmp\" \"$0/pid\"; exec \"$@\"' \"$d\" " +
           command + "\n"
           "status=$?\n"
           "stty -g > \"$d/stty.after\"\n"
           "echo $status > \"$d/status.tmp\"; mv \"$d/status.tmp\" \"$d/status\"\n"
           "exec sleep 100000\n";
}

} // namespace

Tmux_Session::~Tmux_Session() {
    tmux_kill(*this);
}

bool tmux_start(Tmux_Session& session, const Tmux_Spec& spec) {
    // Any earlier session of this object is stopped first, so the same object can be started
    // again.
    tmux_kill(session);
    char pattern[] = "/tmp/qel-tmux-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    session.dir = pattern;
    {
        // The script gets its own block so that the stream is flushed and closed before tmux runs
        // it.
        std::ofstream script(session.dir + "/run.sh");
        script << pane_script(session, spec);
    }
    Run_Result r = tmux_run(session, {"new-session", "-d", "-s", "t", "-x",
                                      std::to_string(spec.width), "-y",
                                      std::to_string(spec.height), "sh " + shell_quote(session.dir + "/run.sh")});
    // running is true only when tmux reported success; tmux_kill relies on it to decide whether to
    // stop the server.
    session.running = r.status == 0;
    return session.running;
}

void tmux_send_keys(Tmux_Session& session, const std::vector<std::string>& keys) {
    // Each key is a separate send-keys argument, so names such as Enter or C-c act as keys rather
    // than text.
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux_run(session, args);
}

namespace {

// Whether the program's output `out` ends in a whole frame of `height` rows:
// a full repaint ("\033[H", the rows parted by "\r\n", "\033[0m" at its
// end), which the program writes at a size change. tmux has taken in every
// byte a pipe-pane has passed on, so the screen then shows all of it. Without
// colours "\033[0m" also parts cells, and the frame is known whole only once
// more output follows it.
bool whole_frame_drawn(std::string_view out, int height) {
    // Only the last cursor-home counts, so earlier frames in the captured output are ignored.
    const std::size_t start = out.rfind("\033[H");
    if (start == std::string_view::npos) return false;
    const std::string_view frame = out.substr(start);
    std::size_t last_row = 0;
    // Rows are one more than the CRLFs after the home: for height 3, "\033[Ha\r\nb\r\nc\033[0m"
    // has two CRLFs and so 3 rows.
    int rows = 1;
    for (std::size_t at = frame.find("\r\n"); at != std::string_view::npos;
         at = frame.find("\r\n", at + 2)) {
        ++rows;
        last_row = at + 2;
    }
    if (rows != height) return false;
    const std::size_t end = frame.find("\033[0m", last_row);
    if (end == std::string_view::npos) return false;
    const bool colours = frame.find("\033[0;") != std::string_view::npos;
    // That example has no "\033[0;", so it counts as whole only once at least one more byte
    // follows its final "\033[0m".
    return colours || end + 4 < frame.size();
}

// The four box-drawing corners, each three bytes in UTF-8, or an ASCII '+'.
bool is_corner(std::string_view glyph) {
    return glyph == "\u250c" || glyph == "\u2510" || glyph == "\u2514" || glyph == "\u2518" ||
           glyph == "+";
}

// A frame that boxes its body from the second row to the second last is drawn
// at `width` when both edges end in a corner at its last column: a frame drawn
// for another size and kept, cut or widened, does not.
bool box_spans(std::string_view screen, int width, int height) {
    std::vector<std::string> rows;
    std::size_t from = 0;
    // Rows are split at each newline; text after the last newline is not a row.
    for (std::size_t at = screen.find('\n'); at != std::string_view::npos;
         from = at + 1, at = screen.find('\n', from))
        rows.emplace_back(screen.substr(from, at - from));
    // The screen must have exactly height rows, and at least 3, so that rows 1 and height-2 exist.
    if (static_cast<int>(rows.size()) != height || height < 3) return false;
    const auto starts_corner = [](const std::string& row) {
        // A box-drawing corner takes three bytes and '+' takes one, so the start of the row is
        // tried both ways.
        return is_corner(row.substr(0, 3)) || is_corner(row.substr(0, 1));
    };
    const auto ends_corner = [&](const std::string& row) {
        const std::vector<std::size_t> columns = screen_line_columns(row + "\n");
        const bool last = is_corner(row.size() >= 3 ? row.substr(row.size() - 3) : row) ||
                          (!row.empty() && row.back() == '+');
        // The corner must also sit in the last column: the row has to be exactly width columns
        // wide.
        return last && !columns.empty() && columns[0] == static_cast<std::size_t>(width);
    };
    const std::string& top = rows[1];
    const std::string& bottom = rows[static_cast<std::size_t>(height - 2)];
    // A top row that does not start with a corner has no box to check, so such a screen passes.
    if (!starts_corner(top)) return true;
    return ends_corner(top) && starts_corner(bottom) && ends_corner(bottom);
}

} // namespace

bool tmux_resize(Tmux_Session& session, int width, int height, int timeout_ms) {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    // When the window already has this size, no repaint is awaited and the call succeeds at once.
    if (trim_newline(
            tmux_run(session, {"display", "-p", "-t", "t", "#{window_width} #{window_height}"})
                .out) == size)
        return true;
    // What the program writes from now on, as tmux passes it on.
    const std::string out = session.dir + "/frames";
    std::error_code ignored;
    // The old capture is removed so that frames from an earlier resize cannot satisfy this wait.
    std::filesystem::remove(out, ignored);
    // The pane's output is copied to the file from before resize-window, so the repaint it causes
    // is caught.
    tmux_run(session, {"pipe-pane", "-t", "t", "cat > " + shell_quote(out)});
    tmux_run(session, {"resize-window", "-t", "t", "-x", std::to_string(width), "-y",
                       std::to_string(height)});
    // Both checks are needed: the output must end in a whole frame of the new height, and the
    // screen must show a box that reaches the new width.
    const bool drawn = poll_until(timeout_ms, [&] {
        const std::optional<std::string> written = read_whole(out);
        return written && whole_frame_drawn(*written, height) &&
               box_spans(tmux_capture_text(session), width, height);
    });
    // pipe-pane without a command stops the copy, whether or not the wait succeeded.
    tmux_run(session, {"pipe-pane", "-t", "t"});
    return drawn;
}

void tmux_send_text(Tmux_Session& session, std::string_view text) {
    // -l sends the text literally, so words such as Enter are typed as letters.
    tmux_run(session, {"send-keys", "-t", "t", "-l", std::string(text)});
}

void tmux_paste(Tmux_Session& session, std::string_view text) {
    // The text goes through a file so that any byte, newlines included, reaches tmux unchanged.
    const std::string file = session.dir + "/paste";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    tmux_run(session, {"load-buffer", "-b", "qel", file});
    // -p pastes with bracketed-paste markers when the program has asked for them, and -d deletes
    // the buffer afterwards.
    tmux_run(session, {"paste-buffer", "-p", "-d", "-b", "qel", "-t", "t"});
}

void tmux_send_bytes(Tmux_Session& session, std::string_view bytes) {
    // -H reads each argument as one byte in hex, so bytes that are not keys, such as a lone escape
    // or invalid UTF-8, can be sent.
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    char hex[3];
    for (unsigned char b : bytes) {
        // Each byte becomes two lowercase hex digits, so 27 becomes "1b"; hex has room for them
        // and the terminating NUL.
        std::snprintf(hex, sizeof hex, "%02x", b);
        args.push_back(hex);
    }
    tmux_run(session, args);
}

std::string tmux_capture_text(Tmux_Session& session) {
    return tmux_run(session, {"capture-pane", "-p", "-t", "t"}).out;
}

std::string tmux_capture_escapes(Tmux_Session& session) {
    // -e keeps colours and other attributes as escape sequences in the captured text.
    return tmux_run(session, {"capture-pane", "-p", "-e", "-t", "t"}).out;
}

// A line's columns are its UTF-8 characters, skipping continuation bytes and combining marks: "e"
// followed by U+0301 (bytes 65 CC 81) counts as 1.
std::vector<std::size_t> screen_line_columns(std::string_view screen) {
    std::vector<std::size_t> out;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < screen.size(); i++) {
        const auto byte = static_cast<unsigned char>(screen[i]);
        if (byte == '\n') {
            out.push_back(columns);
            columns = 0;
            continue;
        }
        // U+0300-U+036F are 0xCC 0x80 to 0xCD 0xAF.
        const bool mark = (byte == 0xCC || (byte == 0xCD && i + 1 < screen.size() &&
                                             static_cast<unsigned char>(screen[i + 1]) <= 0xAF));
        if ((byte & 0xC0) != 0x80 && !mark) columns++;
    }
    // A last line without a newline is counted too; a trailing newline adds no empty entry.
    if (columns > 0) out.push_back(columns);
    return out;
}

// The alternate_on, mouse_sgr_flag and cursor_flag values, each 0 or 1, separated by single
// spaces.
std::string tmux_modes(Tmux_Session& session) {
    return trim_newline(
        tmux_run(session, {"display", "-p", "-t", "t",
                           "#{alternate_on} #{mouse_sgr_flag} #{cursor_flag}"})
            .out);
}

bool tmux_wait_text(Tmux_Session& session, std::string_view text, int timeout_ms) {
    return poll_until(timeout_ms, [&] {
        return tmux_capture_text(session).find(text) != std::string::npos;
    });
}

bool tmux_wait_modes(Tmux_Session& session, std::string_view want, int timeout_ms) {
    // The modes must equal want exactly, as in "1 1 0".
    return poll_until(timeout_ms, [&] { return tmux_modes(session) == want; });
}

std::optional<int> tmux_wait_exit(Tmux_Session& session, int timeout_ms) {
    std::optional<int> status;
    poll_until(timeout_ms, [&] {
        // The status file appears by rename, so atoi reads a whole number. Under sh, a program
        // ended by a signal shows 128 plus the signal number.
        if (auto text = read_whole(session.dir + "/status")) status = std::atoi(text->c_str());
        return status.has_value();
    });
    // nullopt when the program has not ended within the timeout.
    return status;
}

pid_t tmux_program_pid(Tmux_Session& session, int timeout_ms) {
    pid_t pid = -1;
    poll_until(timeout_ms, [&] {
        // The inner sh wrote its pid and then exec kept that pid for the program. -1 is returned
        // when no pid appears in time.
        if (auto text = read_whole(session.dir + "/pid")) pid = std::atoi(text->c_str());
        return pid > 0;
    });
    return pid;
}

std::string tmux_stty_before(Tmux_Session& session) {
    return trim_newline(read_whole(session.dir + "/stty.before").value_or(""));
}

std::string tmux_stty_after(Tmux_Session& session) {
    // Written before the status file, so it is complete once the status is there.
    if (!read_whole(session.dir + "/status")) return "";
    return trim_newline(read_whole(session.dir + "/stty.after").value_or(""));
}

void tmux_kill(Tmux_Session& session) {
    // A session that was never started, or was already killed, has no folder and needs nothing
    // done; clearing dir makes a second call do nothing.
    if (session.dir.empty()) return;
    if (session.running) tmux_run(session, {"kill-server"});
    session.running = false;
    std::error_code ignored;
    std::filesystem::remove_all(session.dir, ignored);
    session.dir.clear();
}
