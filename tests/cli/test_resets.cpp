// The resets, run through the real programs.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/daemon.h"
#include "run_process.h"
#include "support/odd_file.h"

namespace {

class Resets : public ::testing::Test {
protected:
    Temp_Dir home;
    std::string data;
    void SetUp() override {
        data = home.path + "/.config/qel-tui";
        mkdir((home.path + "/.config").c_str(), 0777);
        mkdir(data.c_str(), 0777);
    }
    std::map<std::string, std::optional<std::string>> env() {
        return {{"HOME", home.path}, {"QEL_RNS_CONFIG", std::nullopt}};
    }
    Process_Result tui(std::vector<std::string> args) {
        return run_process(QEL_TUI_BIN, std::move(args), env());
    }
    // A conversations tree with one message file.
    void make_conversations(const std::string& dir) {
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        std::string peer = dir + "/0123456789abcdef0123456789abcdef";
        ASSERT_EQ(mkdir(peer.c_str(), 0777), 0);
        write_file(peer + "/messages.msgpack", "x");
    }
};

TEST_F(Resets, ResetConfigWritesTheDefaultFile) {
    Process_Result r = tui({"--reset-config"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "config rewritten " + data + "/config\n");
    EXPECT_EQ(read_file(data + "/config"), "# qel-tui configuration\n"
                                           "# Plaintext file with no extension (NomadNet-style).\n"
                                           "\n"
                                           "[client]\n"
                                           "display_name = Anonymous\n"
                                           "auto_announce = yes\n"
                                           "announce_interval_sec = 360\n"
                                           "stamp_cost = \n"
                                           "download_dir = \n"
                                           "try_propagation_on_send_fail = yes\n"
                                           "send_method = direct\n"
                                           "propagation_node = \n"
                                           "\n"
                                           "[network]\n"
                                           "rns_config = \n"
                                           "obfuscate_hops = no\n"
                                           "\n"
                                           "[ui]\n"
                                           "color = auto\n"
                                           "theme = field\n"
                                           "mouse = yes\n");
    // No Reticulum file existed and hops are not obfuscated: none is made.
    EXPECT_FALSE(exists(home.path + "/.reticulum-go"));
    EXPECT_FALSE(exists(data + "/config.tmp"));
}

TEST_F(Resets, ResetConfigReplacesAnOldFileAndSetsTheHopLine) {
    write_file(data + "/config", "[client]\ndisplay_name = Someone\n");
    mkdir((home.path + "/.reticulum").c_str(), 0777);
    std::string rns = home.path + "/.reticulum/config";
    write_file(rns, "[reticulum]\n  enable_transport = No\n  local_hops_delta = Yes\n[logging]\n");

    Process_Result r = tui({"--reset-config", "--config", home.path + "/other.conf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "config rewritten " + home.path + "/other.conf\n");
    // --config names the file that is rewritten; the default one is untouched.
    EXPECT_EQ(read_file(data + "/config"), "[client]\ndisplay_name = Someone\n");
    // The Reticulum file found is used, not named in the file.
    EXPECT_NE(read_file(home.path + "/other.conf").find("rns_config = \n"), std::string::npos);
    EXPECT_EQ(read_file(rns),
              "[reticulum]\n  enable_transport = No\nlocal_hops_delta = No\n[logging]\n");
}

// An 8 GiB (sparse) Reticulum file once ended the reset with bad_alloc: now the
// configuration is written, and the Reticulum file is refused by name and left
// alone, which fails the reset.
TEST_F(Resets, ResetConfigRefusesAHugeReticulumFile) {
    std::string rns = home.path + "/huge.conf";
    write_file(rns, "");
    ASSERT_EQ(truncate(rns.c_str(), 8ll << 30), 0);
    Process_Result r = tui({"--reset-config", "--rns-config", rns});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "config rewritten " + data + "/config\n");
    EXPECT_EQ(r.err, "Reticulum file not written: " + rns +
                         ": larger than 1 MiB, not read; local_hops_delta not updated\n");
    // A path the user gave is the one the file names.
    EXPECT_NE(read_file(data + "/config").find("rns_config = " + rns + "\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(rns.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8ll << 30);
}

// A Reticulum file that cannot be replaced (here on a read-only file system)
// is named with the reason, and the reset fails; the configuration file is
// written all the same.
TEST_F(Resets, ResetConfigSaysTheReticulumFileWasNotWritten) {
    const std::string folder = home.path + "/rns";
    const std::string rns = folder + "/config";
    const std::string kept = "[reticulum]\nlocal_hops_delta = Yes\n";
    mkdir(folder.c_str(), 0777);
    write_file(rns, kept);
    // Root writes through permissions; a read-only mount stops it, in a mount
    // namespace of this test's own (the program run inherits it).
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot mount read-only: " << std::strerror(errno);
    Process_Result r = tui({"--reset-config", "-c", rns});
    umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "config rewritten " + data + "/config\n");
    EXPECT_EQ(r.err, "Reticulum file not written: " + rns + ": " + std::strerror(EROFS) +
                         "; local_hops_delta not updated\n");
    EXPECT_NE(read_file(data + "/config").find("rns_config = " + rns + "\n"), std::string::npos);
    EXPECT_EQ(read_file(rns), kept);
}

// A relative Reticulum path is written as the absolute path it named where the
// reset ran: a start from any other folder reads the same file, and so joins
// the same bus.
TEST_F(Resets, ResetConfigWritesAGivenRelativePathAsAbsolute) {
    const std::string work = home.path + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    char* real = realpath(work.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string named = std::string(real) + "/../rns.conf";
    free(real);
    for (const char* program : {QEL_TUI_BIN, QEL_LISTEN_BIN}) {
        SCOPED_TRACE(program);
        Process_Spec spec;
        spec.program = program;
        spec.args = {"--reset-config", "-c", "../rns.conf"};
        spec.env = env();
        spec.cwd = work;
        Process_Result r = run_process(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(data + "/config").find("\nrns_config = " + named + "\n"),
                  std::string::npos)
            << read_file(data + "/config");
    }
}

TEST_F(Resets, AllThreeRunInOrder) {
    make_conversations(data + "/conversations");
    write_file(data + "/identity", std::string(64, 'k'));
    Process_Result r = tui({"--reset-identity", "--reset"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "conversations reset\nidentity reset\nconfig rewritten " + data + "/config\n");
    EXPECT_FALSE(exists(data + "/conversations"));
    EXPECT_FALSE(exists(data + "/identity"));
    EXPECT_TRUE(exists(data + "/config"));
}

TEST_F(Resets, ResetWithoutIdentityKeepsIt) {
    write_file(data + "/identity", std::string(64, 'k'));
    Process_Result r = tui({"--reset"});
    EXPECT_EQ(r.out, "conversations reset\nconfig rewritten " + data + "/config\n");
    EXPECT_TRUE(exists(data + "/identity"));
}

TEST_F(Resets, NothingToRemoveIsSuccess) {
    Process_Result r =
        run_process(QEL_LISTEN_BIN, {"--reset-conversations", "--reset-identity"}, env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "conversations reset\nidentity reset\n");
}

TEST_F(Resets, ConversationsResetDoesNotFollowLinksOutOfTheTree) {
    std::string outside = home.path + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    write_file(outside + "/keep.txt", "precious");
    make_conversations(data + "/conversations");
    std::string peer = data + "/conversations/0123456789abcdef0123456789abcdef";
    ASSERT_EQ(symlink(outside.c_str(), (peer + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (peer + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(),
                      (data + "/conversations/ffffffffffffffffffffffffffffffff").c_str()),
              0);

    Process_Result r = tui({"--reset-conversations"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "conversations reset\n");
    EXPECT_FALSE(exists(data + "/conversations"));
    EXPECT_EQ(read_file(outside + "/keep.txt"), "precious");
}

TEST_F(Resets, ConversationsDirectoryThatIsALinkLosesOnlyTheLink) {
    std::string outside = home.path + "/outside";
    make_conversations(outside);
    ASSERT_EQ(symlink(outside.c_str(), (data + "/conversations").c_str()), 0);
    Process_Result r = tui({"--reset-conversations"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(data + "/conversations"));
    EXPECT_TRUE(exists(outside + "/0123456789abcdef0123456789abcdef/messages.msgpack"));
}

TEST_F(Resets, FailedConversationsResetStopsTheLaterOnes) {
    // The child may traverse the tree but not change it: as root it drops to
    // an unprivileged user, otherwise the read-only directory is enough.
    chmod(home.path.c_str(), 0755);
    make_conversations(data + "/conversations");
    std::string peer = data + "/conversations/0123456789abcdef0123456789abcdef";
    ASSERT_EQ(chmod(peer.c_str(), 0555), 0);
    write_file(data + "/identity", std::string(64, 'k'));
    // The lock it may take, or the reset would be refused before it starts.
    write_file(data + "/qel-tui.lock", "");
    ASSERT_EQ(chmod((data + "/qel-tui.lock").c_str(), 0666), 0);

    Process_Spec spec;
    spec.program = QEL_TUI_BIN;
    spec.args = {"--reset", "--reset-identity"};
    spec.env = env();
    spec.uid = 65534;
    spec.gid = 65534;
    Process_Result r = run_process(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "failed to reset conversations\n");
    EXPECT_TRUE(exists(data + "/identity"));
    EXPECT_FALSE(exists(data + "/config"));
}

// Something other than a regular file at the lock cannot tell whether a client
// runs there: the reset is refused by the path and nothing is deleted.
TEST_F(Resets, UnusableLockRefusesEveryReset) {
    const std::string lock = data + "/qel-tui.lock";
    const std::string target = home.path + "/target";
    make_conversations(data + "/conversations");
    for (const Odd_File& odd : ODD_FILES) {
        SCOPED_TRACE(odd.name);
        write_file(target, "precious");
        ASSERT_TRUE(odd_file_make(odd, lock, target));
        Process_Result r = tui({"--reset-conversations"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qel-tui: cannot lock " + lock + ": not a regular file; nothing was reset\n");
        EXPECT_TRUE(exists(data + "/conversations/0123456789abcdef0123456789abcdef/messages.msgpack"));
        EXPECT_TRUE(odd_file_stays(odd, lock));
        EXPECT_EQ(read_file(target), "precious");
        ASSERT_EQ(remove(lock.c_str()), 0);
    }
}

// A daemon, or a listener writing a client's directory, runs exactly when it
// holds its pid file's lock: with the lock file deleted under it, that lock
// alone refuses every reset, names the program, and nothing is deleted.
TEST_F(Resets, LockedPidFileRefusesEveryReset) {
    make_conversations(data + "/conversations");
    write_file(data + "/identity", std::string(64, 'k'));
    const struct {
        std::string pid_path;
        const char* program;
    } holders[] = {{daemon_pid_path(data), "qel-tui"}, {listener_pid_path(data), "qel-listen"}};
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.program);
        const pid_t running = child_holding([&] {
            prctl(PR_SET_NAME, holder.program);
            write_file(holder.pid_path, std::to_string(getpid()) + "\n");
            const int fd = open(holder.pid_path.c_str(), O_RDONLY);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        });
        ASSERT_GT(running, 0);
        for (const char* reset : {"--reset-conversations", "--reset-identity", "--reset-config"}) {
            Process_Result r = tui({reset});
            EXPECT_EQ(r.status, 1) << reset;
            EXPECT_EQ(r.out, "") << reset;
            EXPECT_EQ(r.err, "qel-tui: " + data + " is in use by " + holder.program + " (pid " +
                                 std::to_string(running) + "); stop it first, nothing was reset\n")
                << reset;
        }
        child_end(running);
        EXPECT_TRUE(
            exists(data + "/conversations/0123456789abcdef0123456789abcdef/messages.msgpack"));
        EXPECT_EQ(read_file(data + "/identity"), std::string(64, 'k'));
        EXPECT_FALSE(exists(data + "/config"));
        EXPECT_EQ(read_file(holder.pid_path), std::to_string(running) + "\n");
    }
    // Once they have gone, their pid files are stale and the reset runs.
    Process_Result r = tui({"--reset-conversations"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(data + "/conversations"));
}

TEST_F(Resets, ConfigResetFailures) {
    // The data directory cannot be made below a regular file.
    write_file(home.path + "/file", "");
    Process_Result r = tui({"--reset-config", "--data-dir", home.path + "/file/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "failed to create data dir\n");

    // A directory where the file should be cannot be replaced.
    ASSERT_EQ(mkdir((data + "/config").c_str(), 0777), 0);
    r = tui({"--reset-identity", "--reset-config"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "identity reset\n");
    EXPECT_EQ(r.err, "failed to reset config\n");
}

} // namespace
