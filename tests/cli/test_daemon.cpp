// Daemon support: pid file parsing, and a real detached process.
#include <chrono>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cli/daemon.h"
#include "run_process.h"
#include "support/child_process.h"
#include "support/odd_file.h"

namespace {

const std::string CHILD = std::string(QEL_TEST_BIN_DIR) + "/daemon_child";

TEST(DaemonPid, Parse) {
    struct {
        const char* text;
        pid_t want;
    } cases[] = {
        {"1234\n", 1234},
        {"  \t77 \n", 77},
        {"42abc", 42},
        {"42 43", 42},
        {"0", 0},
        {"0000", 0},
        {"-5", 0},
        {"+5", 0},
        {"abc", 0},
        {"", 0},
        {"4194304", 4194304},
        {"4194305", 0},              // above any possible pid
        {"4294967297", 0},           // would wrap to a small id
        {"18446744073709551615", 0}, // would wrap to -1: every process
        {"99999999999999999999999999", 0},
    };
    for (const auto& c : cases) {
        Pid_Read r = daemon_parse_pid(c.text);
        EXPECT_EQ(r.ok, c.want != 0) << c.text;
        EXPECT_EQ(r.pid, c.want) << c.text;
    }
}

TEST(DaemonPid, PathsAreAbsolute) {
    EXPECT_EQ(daemon_pid_path("/d"), "/d/qel-tui.pid");
    EXPECT_EQ(daemon_log_path("/d/"), "/d//daemon.log");
    char* cwd = getcwd(nullptr, 0);
    std::string here = cwd;
    free(cwd);
    EXPECT_EQ(daemon_pid_path("rel/dir"), here + "/rel/dir/qel-tui.pid");
}

// A child that holds the pid file's lock, as a running daemon does, until
// it is killed.
pid_t lock_holder(const std::string& pid_path) {
    return child_holding([&] {
        int fd = open(pid_path.c_str(), O_WRONLY | O_CREAT, 0644);
        return fd >= 0 && flock(fd, LOCK_EX) == 0;
    });
}

TEST(DaemonPid, RunningPidAndStaleFiles) {
    Temp_Dir dir;
    std::string pid_path = dir.path + "/qel-tui.pid";

    // A daemon holds the lock: running, and its file stays.
    write_file(pid_path, " 4321\n");
    pid_t holder = lock_holder(pid_path);
    ASSERT_GT(holder, 0);
    Pid_Read r = daemon_running_pid(pid_path);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.pid, 4321);
    EXPECT_TRUE(exists(pid_path));
    child_end(holder);

    // Nobody holds it: stale, whether its pid is dead or reused by a live
    // process (ours, after a kill -9 or a reboot).
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    for (pid_t pid : {dead, getpid(), pid_t{1}}) {
        write_file(pid_path, std::to_string(pid) + "\n");
        EXPECT_FALSE(daemon_running_pid(pid_path).ok) << pid;
        EXPECT_FALSE(exists(pid_path)) << pid;
    }

    // Unreadable contents: no daemon, and the file stays.
    for (const char* text : {"0\n", "-1\n", "junk\n", "99999999999\n"}) {
        write_file(pid_path, text);
        EXPECT_FALSE(daemon_running_pid(pid_path).ok) << text;
        EXPECT_TRUE(exists(pid_path)) << text;
    }
    EXPECT_FALSE(daemon_running_pid(dir.path + "/none").ok);
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(-1));
}

TEST(DaemonPid, RunningInADataDirectoryOnlyLooks) {
    Temp_Dir dir;
    std::string pid_path = daemon_pid_path(dir.path);
    EXPECT_FALSE(daemon_running_in(dir.path).ok);

    write_file(pid_path, "4321\n");
    pid_t child = lock_holder(pid_path);
    ASSERT_GT(child, 0);
    Pid_Read r = daemon_running_in(dir.path);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.pid, 4321);
    child_end(child);
    EXPECT_FALSE(daemon_running_in(dir.path).ok);
    EXPECT_TRUE(exists(pid_path)); // stale, but not this query's to remove

    // A live process named without the lock is no daemon.
    write_file(pid_path, "1\n");
    EXPECT_FALSE(daemon_running_in(dir.path).ok);
}

// Something else at the pid path names no daemon: it is looked at without
// following a link or waiting on a FIFO, and stays where it is.
TEST(DaemonPid, OddPidFileNamesNoDaemonAndStays) {
    Temp_Dir dir;
    const std::string pid_path = daemon_pid_path(dir.path);
    const std::string target = dir.path + "/target";
    for (const Odd_File& odd : ODD_FILES) {
        SCOPED_TRACE(odd.name);
        // A live pid, without a lock: read through the link it would be stale.
        write_file(target, "1\n");
        ASSERT_TRUE(odd_file_make(odd, pid_path, target));
        // In a child, so that a FIFO that blocks its reader fails the case
        // rather than the whole run.
        const pid_t child = fork();
        if (child == 0) {
            const bool found = daemon_read_pid(pid_path).ok || daemon_running_in(dir.path).ok ||
                               daemon_running_pid(pid_path).ok;
            _exit(found ? 1 : 0);
        }
        const int status = child_reap_adopted(child, 20);
        if (status < 0) child_end(child);
        EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(odd_file_stays(odd, pid_path));
        EXPECT_EQ(read_file(target), "1\n");
        ASSERT_EQ(remove(pid_path.c_str()), 0);
    }
}

TEST(DaemonPid, StopSignals) {
    install_stop_signals();
    EXPECT_FALSE(stop_requested());
    raise(SIGHUP);
    EXPECT_TRUE(stop_requested());
    raise(SIGTERM);
    EXPECT_TRUE(stop_requested());
    install_stop_signals();
    EXPECT_FALSE(stop_requested());
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

TEST(DaemonLog, RotatesBeforePassingItsSize) {
    Temp_Dir dir;
    const std::string log = dir.path + "/daemon.log";
    write_file(log, std::string(90, 'a'));
    write_file(log + ".1", "oldest");
    // Two descriptors on the log, one elsewhere.
    const int out = open(log.c_str(), O_WRONLY | O_APPEND);
    const int err = dup(out);
    const int other = open((dir.path + "/other").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(other, 0);
    const int fds[] = {out, err, other, -1};

    EXPECT_FALSE(daemon_log_rotate(log, fds, 10, 100));
    EXPECT_TRUE(daemon_log_rotate(log, fds, 11, 100));
    EXPECT_EQ(read_file(log + ".1"), std::string(90, 'a'));
    EXPECT_EQ(read_file(log), "");
    ASSERT_EQ(write(out, "o\n", 2), 2);
    ASSERT_EQ(write(err, "e\n", 2), 2);
    ASSERT_EQ(write(other, "x", 1), 1);
    EXPECT_EQ(read_file(log), "o\ne\n");
    EXPECT_EQ(read_file(dir.path + "/other"), "x");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A line longer than the limit does not rotate an empty log.
    write_file(log, "");
    EXPECT_FALSE(daemon_log_rotate(log, fds, 500, 100));
    // Nothing on the log: nothing moves.
    write_file(log, std::string(200, 'b'));
    const int none[] = {other};
    EXPECT_FALSE(daemon_log_rotate(log, none, 1, 100));
    EXPECT_EQ(read_file(log + ".1"), std::string(90, 'a'));
    for (int fd : {out, err, other}) close(fd);
}

// A full log whose older name cannot take it (a directory there) is emptied in
// place with a line that says so: the bound holds. A link or a FIFO there is
// replaced, and what the link named stays untouched.
TEST(DaemonLog, OlderNameThatCannotTakeTheLogKeepsTheBound) {
    Temp_Dir dir;
    const std::string log = dir.path + "/daemon.log";
    const std::string older = log + ".1";
    const std::string target = dir.path + "/target";
    for (const Odd_File& odd : ODD_FILES) {
        SCOPED_TRACE(odd.name);
        write_file(target, "precious");
        write_file(log, std::string(90, 'a'));
        ASSERT_TRUE(odd_file_make(odd, older, target));
        const int out = open(log.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(out, 0);
        const int fds[] = {out};
        EXPECT_TRUE(daemon_log_rotate(log, fds, 20, 100));
        ASSERT_EQ(write(out, "next\n", 5), 5);
        if (odd.type == S_IFDIR) {
            EXPECT_TRUE(odd_file_stays(odd, older));
            EXPECT_EQ(read_file(log), "qel-tui daemon: cannot move " + log + " to " + older +
                                          " (Is a directory); older lines dropped\nnext\n");
        } else {
            EXPECT_EQ(read_file(older), std::string(90, 'a'));
            EXPECT_EQ(read_file(log), "next\n");
        }
        EXPECT_EQ(read_file(target), "precious");
        close(out);
        std::filesystem::remove_all(older);
    }
}

// Waits, within a bound, until `ready` holds; daemons run on their own time.
template <typename F> bool wait_for(F ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Daemon : public ::testing::Test {
protected:
    Temp_Dir dir;
    void SetUp() override {
        // Detached daemons become our children again, so we can reap them
        // and see how they ended.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    Process_Result start(const std::string& data_dir, const std::string& cwd = "") {
        Process_Spec spec;
        spec.program = CHILD;
        spec.args = {data_dir};
        spec.cwd = cwd;
        return run_process(spec);
    }
    pid_t wait_for_pid(const std::string& pid_path) {
        pid_t pid = 0;
        wait_for([&] {
            Pid_Read r = daemon_read_pid(pid_path);
            pid = r.pid;
            return r.ok;
        });
        return pid;
    }
    int stop(pid_t pid) {
        kill(pid, SIGTERM);
        return child_reap_adopted(pid, 20);
    }
};

TEST_F(Daemon, DetachesRefusesASecondAndStopsOnSigterm) {
    std::string pid_path = dir.path + "/qel-tui.pid";
    // Started with an open mask: the daemon must not keep it.
    mode_t old_mask = umask(0);
    Process_Result first = start(dir.path);
    umask(old_mask);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "");
    pid_t pid = wait_for_pid(pid_path);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(read_file(pid_path), std::to_string(pid) + "\n");
    struct stat st;
    ASSERT_EQ(stat(pid_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    Process_Result second = start(dir.path);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "qel-tui: daemon already running (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(read_file(pid_path), std::to_string(pid) + "\n");

    int status = stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(exists(pid_path));
    EXPECT_EQ(read_file(dir.path + "/daemon.log"), "started umask 022\nstopped\n");
    ASSERT_EQ(stat((dir.path + "/daemon.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Daemon, LockedPidFileKeepsASecondDaemonOut) {
    std::string pid_path = dir.path + "/qel-tui.pid";
    ASSERT_EQ(start(dir.path).status, 0);
    pid_t pid = wait_for_pid(pid_path);
    ASSERT_GT(pid, 0);

    // The file no longer names the daemon, yet its lock is still held: the
    // second start cannot take the pid file and fails before detaching.
    write_file(pid_path, "garbage\n");
    Process_Result second = start(dir.path);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "qel-tui: cannot use pid file " + pid_path +
                              ": locked by another process\n");
    EXPECT_EQ(read_file(pid_path), "garbage\n");
    EXPECT_TRUE(process_alive(pid));

    int status = stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Daemon, RelativeDataDirectoryIsResolvedBeforeDetaching) {
    ASSERT_EQ(mkdir((dir.path + "/rel").c_str(), 0777), 0);
    ASSERT_EQ(start("rel", dir.path).status, 0);
    std::string pid_path = dir.path + "/rel/qel-tui.pid";
    pid_t pid = wait_for_pid(pid_path);
    ASSERT_GT(pid, 0);
    int status = stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir.path + "/rel/daemon.log"), "started umask 022\nstopped\n");
}

} // namespace
