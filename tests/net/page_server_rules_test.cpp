/*
 * Checks the page server's pure rules and its file reader. It covers which names may be served,
 * the exact default and not-found texts, how a request path under a prefix maps to a file inside
 * the served directory, and that reading accepts only regular files up to SERVED_FILE_MAX_BYTES.
 * The name and path checks touch no filesystem. The read checks use a fixture that makes a fresh
 * per-process temporary directory in SetUp and deletes it in TearDown, so each test starts empty.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "net/page_server.h"

namespace fs = std::filesystem;

namespace {

// The table pins the rule by example. Plain ASCII names with dots, dashes, underscores or a tilde
// pass, even with a leading dot. Empty names, "..", "a..b", slashes, spaces and non-ASCII bytes
// fail. Names shaped like cache or temporary files ("cache.index", "cache_1234_x", "notes.tmp")
// are refused, while "cache", "tmp" and "my_cache_x" pass, so the match is on the shape, not the
// substring.
TEST(ServedNames, Rule) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"index.mu", true},
        {".hidden", true},
        {"~", true},
        {"a-b_c.txt", true},
        {"", false},
        {"a..b", false},
        {"..", false},
        {"has space", false},
        {"sub/page.mu", false},
        {"caf\xc3\xa9", false},
        {"cache.index", false},
        {"cache_1234_x", false},
        {"notes.tmp", false},
        {"cache", true},
        {"my_cache_x", true},
        {"tmp", true},
    };
    // Streaming c.name makes a failure report which row broke.
    for (const auto& c : cases) EXPECT_EQ(served_name_is_safe(c.name), c.ok) << c.name;
}

TEST(ServedTexts, ExactBytes) {
    EXPECT_EQ(DEFAULT_INDEX_PAGE,
              ">Qel TUI Node\n\nThis node is now serving pages and files over Reticulum.\n");
    // The byte counts catch a stray or missing newline that the string comparison's output would
    // make hard to spot.
    EXPECT_EQ(DEFAULT_INDEX_PAGE.size(), 72u);
    EXPECT_EQ(PAGE_NOT_FOUND, ">Not Found\n\nThe requested page was not found.\n");
    EXPECT_EQ(FILE_NOT_FOUND, ">Not Found\n\nThe requested file was not found.\n");
    EXPECT_EQ(PAGE_NOT_FOUND.size(), 46u);
    EXPECT_EQ(FILE_NOT_FOUND.size(), 46u);
}

// A value is returned only when the path starts with the exact, case-sensitive prefix and the rest
// is a safe name. An empty rest, "..", a subfolder, another prefix, "/Page/", cache or tmp names
// and a space all give nothing.
TEST(ServedNames, FilePathStaysInsideItsDirectory) {
    const std::string dir = "/data/pages";
    EXPECT_EQ(served_file_path(dir, "/page/", "/page/index.mu").value_or(""),
              "/data/pages/index.mu");
    const char* refused[] = {"/page/",         "/page/../config", "/page/sub/page.mu",
                             "/file/index.mu", "/Page/index.mu",  "/page/cache.index",
                             "/page/x.tmp",    "/page/a b"};
    for (const char* p : refused) EXPECT_FALSE(served_file_path(dir, "/page/", p)) << p;
}

class ServedFileRead : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the name keeps parallel test processes apart, and remove_all clears leftovers
        // from an earlier aborted run before the directory is made.
        dir = fs::temp_directory_path() / ("qel_served_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(ServedFileRead, ReadsRegularFilesOnly) {
    // The explicit length keeps the embedded NUL, so a size of 3 shows the reader does not stop at
    // a zero byte.
    auto plain = write("a.mu", std::string("x\0y", 3));
    auto data = served_file_read(plain);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 3u);

    // A symlink is refused even though its target is a readable regular file. Directories, FIFOs
    // and missing paths are refused too.
    fs::create_symlink(plain, dir / "link.mu");
    EXPECT_FALSE(served_file_read((dir / "link.mu").string()));
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(served_file_read((dir / "sub").string()));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(served_file_read((dir / "fifo").string()));
    EXPECT_FALSE(served_file_read((dir / "missing").string()));
}

TEST_F(ServedFileRead, SixteenMebibytesAtMost) {
    auto at_limit = (dir / "limit.bin").string();
    auto over = (dir / "over.bin").string();
    // resize_file pads the empty files with zeros to the exact sizes. The limit is inclusive:
    // exactly SERVED_FILE_MAX_BYTES is read whole, and one byte more is refused.
    fs::resize_file(write("limit.bin", ""), SERVED_FILE_MAX_BYTES);
    fs::resize_file(write("over.bin", ""), SERVED_FILE_MAX_BYTES + 1);
    auto data = served_file_read(at_limit);
    ASSERT_TRUE(data);
    EXPECT_EQ(static_cast<int64_t>(data->size()), SERVED_FILE_MAX_BYTES);
    EXPECT_FALSE(served_file_read(over));
}

} // namespace
