// Standard output and error sent to a log while the terminal is written
// through the saved descriptor; and the clipboard sequence.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/clipboard.h"
#include "ui/stderr_redirect.h"
#include "ui/term_output.h"
#include "ui_test_env.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// Creates a fresh directory under /tmp for one fixture and deletes it, with everything inside,
// when the fixture is destroyed. Errors from the removal are ignored so that teardown never
// throws.
struct Temp_Tree {
    std::string path;
    Temp_Tree() {
        char pattern[] = "/tmp/qel-ui-redirect-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // local array and not a string literal.
        path = mkdtemp(pattern);
    }
    ~Temp_Tree() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Reads the whole file in binary mode, so newlines and any other bytes come back exactly as they
// were written.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Identity of what a descriptor points at.
std::pair<dev_t, ino_t> target_of(int fd) {
    struct stat st = {};
    fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}

// Records what descriptors 1 and 2 point at when the fixture is built. TearDown then checks that
// each test put them back and left output_fd at 1, so a test that leaks a redirect fails even when
// its own checks pass.
struct Redirect : ::testing::Test {
    Temp_Tree dir;
    // The numbers 1 and 2 never change under dup2, so the check compares the device and inode each
    // one refers to.
    std::pair<dev_t, ino_t> out_before = target_of(1), err_before = target_of(2);

    void TearDown() override {
        EXPECT_EQ(target_of(1), out_before);
        EXPECT_EQ(target_of(2), err_before);
        EXPECT_EQ(output_fd.load(), 1);
    }
};

TEST_F(Redirect, WhileActiveBothStreamsAppendToTheLog) {
    // Standard output is a file for this test, so that what reaches it can be read.
    std::string screen = dir.path + "/screen";
    // Flushed before descriptor 1 is swapped, so text buffered earlier in the run goes to the real
    // output and not into the screen file.
    std::fflush(stdout);
    int real_stdout = dup(1);
    int screen_fd = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(screen_fd, 1);
    close(screen_fd);

    // The directories a and b do not exist yet, so a successful start shows that missing parents
    // of the log are created.
    std::string log = dir.path + "/a/b/librns.log";
    std::printf("before ");
    // Both stdout buffers and raw writes are tested here. The screen must end as "before frame
    // after" and the log as "stderr\nduring". That needs start to flush the buffered "before" to
    // the screen, stop to flush the buffered "during" into the log, and "frame" to go through
    // output_fd to the screen while the redirect is active.
    Stderr_Redirect r;
    bool started = stderr_redirect_start(r, log);
    std::printf("during");
    ssize_t w1 = write(2, "stderr\n", 7);
    ssize_t w2 = write(output_fd.load(), "frame", 5);
    // Expected to carry close-on-exec, so a child process does not inherit the saved stdout.
    int saved_flags = fcntl(r.saved_stdout, F_GETFD);
    bool active = r.active;
    std::string kept_path = r.log_path;
    stderr_redirect_stop(r);
    std::printf(" after");
    std::fflush(stdout);

    // Real stdout is put back before any assertion, so gtest's messages reach the terminal and
    // TearDown sees the original target.
    dup2(real_stdout, 1);
    close(real_stdout);
    ASSERT_TRUE(started);
    EXPECT_EQ(w1, 7);
    EXPECT_EQ(w2, 5);
    EXPECT_TRUE(active);
    EXPECT_EQ(kept_path, log);
    EXPECT_TRUE(saved_flags & FD_CLOEXEC);
    // Buffered text goes where it was printed, never to the other side.
    EXPECT_EQ(slurp(screen), "before frame after");
    EXPECT_EQ(slurp(log), "stderr\nduring");
    // A log that start creates is expected to have mode 0600.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(r.active);
}

TEST_F(Redirect, ExistingLogIsAppendedToAndKeepsItsMode) {
    std::string log = dir.path + "/librns.log";
    {
        std::ofstream(log) << "old\n";
    }
    // The mode 0640 differs from the 0600 a new log gets, so the check below shows that start
    // leaves an existing file's mode alone.
    chmod(log.c_str(), 0640);
    Stderr_Redirect r;
    ASSERT_TRUE(stderr_redirect_start(r, log));
    ssize_t w = write(1, "new\n", 4);
    stderr_redirect_stop(r);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(slurp(log), "old\nnew\n");
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Of the values tried, only "1" and "true" in QEL_KEEP_STDERR make start decline; "TRUE" and "yes"
// do not. An empty path, a directory and a symlink are also refused.
TEST_F(Redirect, RefusalsLeaveTheDescriptorsAlone) {
    std::string log = dir.path + "/librns.log";
    fs::create_directory(dir.path + "/is_a_dir");
    fs::create_symlink(dir.path + "/target", dir.path + "/link.log");
    struct {
        const char* keep;
        std::string path;
        bool started;
    } cases[] = {
        {"1", log, false},
        {"true", log, false},
        {"TRUE", log, true},
        {"yes", log, true},
        {nullptr, "", false},
        {nullptr, dir.path + "/is_a_dir", false},
        {nullptr, dir.path + "/link.log", false},
    };
    for (const auto& c : cases) {
        Scoped_Env env(Env{{"QEL_KEEP_STDERR",
                            c.keep ? std::optional<std::string>(c.keep) : std::nullopt}});
        Stderr_Redirect r;
        bool started = stderr_redirect_start(r, c.path);
        bool active = r.active;
        int fd = output_fd.load();
        // Stop runs even after a refusal, so stopping an inactive Stderr_Redirect must be
        // harmless.
        stderr_redirect_stop(r);
        EXPECT_EQ(started, c.started) << (c.keep ? c.keep : "(unset)") << " " << c.path;
        EXPECT_EQ(active, c.started);
        // Only refusals check the descriptor, because an accepted start is expected to move
        // output_fd off 1.
        if (!c.started) {
            EXPECT_EQ(fd, 1);
        }
    }
    // The link points at a path that does not exist. That path still being absent shows start did
    // not create a file through the link.
    EXPECT_FALSE(fs::exists(dir.path + "/target"));
}

// The base64 of the input is wrapped in ESC ] 52 ; c ; … BEL. Empty input writes nothing and
// returns false. The two-byte input with a NUL shows that the length comes from the string, not
// from a terminator.
TEST(Clipboard, WritesOneOsc52Sequence) {
    Output_Capture capture;
    EXPECT_TRUE(clipboard_copy("abc"));
    EXPECT_EQ(capture.take(), "\033]52;c;YWJj\a");
    EXPECT_FALSE(clipboard_copy(""));
    EXPECT_EQ(capture.take(), "");
    EXPECT_TRUE(clipboard_copy(std::string("\xff\0", 2)));
    EXPECT_EQ(capture.take(), "\033]52;c;/wA=\a");
}

// Each three bytes become four characters. One or two leftover bytes give two or one '='. The last
// case checks that the '+' and '/' alphabet entries are used.
TEST(Clipboard, Base64Padding) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

} // namespace
