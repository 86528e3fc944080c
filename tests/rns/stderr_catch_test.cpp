// The library's words on standard error during a call: its last line is the
// reason given back, and all it wrote still goes where standard error went.
#include "rns/stderr_catch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Standard error into a file of its own for the test; what landed there.
struct Stderr_To_File {
    char path[32] = "/tmp/stderr-catch-XXXXXX";
    int file = mkstemp(path);
    int saved = dup(STDERR_FILENO);
    Stderr_To_File() { dup2(file, STDERR_FILENO); }
    std::string restore() {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::string text(4096, '\0');
        const ssize_t n = pread(file, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        close(file);
        unlink(path);
        return text;
    }
};

} // namespace

TEST(StderrCatch, GivesTheLastLineAndPassesAllOn) {
    const struct {
        const char* name;
        const char* written;
        const char* last;
    } cases[] = {
        {"nothing", "", ""},
        {"one line", "librns: refusing the bus\n", "librns: refusing the bus"},
        {"several", "librns: no configuration\nlibrns: refusing the bus\n\n",
         "librns: refusing the bus"},
        {"no newline", "first\nsecond", "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stderr_To_File to_file;
        ASSERT_GE(to_file.file, 0);
        // stdio's stderr, as the library writes it.
        const std::string last = stderr_catch([&] { std::fputs(c.written, stderr); });
        std::fputs("after\n", stderr);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(to_file.restore(), std::string(c.written) + "after\n");
    }
}
