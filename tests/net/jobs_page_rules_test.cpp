// The page job's pure rules: which request paths may be sent, the name a
// download is saved under, and the progress line of a file fetch.
#include <gtest/gtest.h>

#include "net/session.h"

// Only paths that begin with exactly "/page/" or "/file/" are accepted, and case matters; "/page/"
// with nothing after it is accepted. Any "..", '?', space or backtick anywhere in the path rejects
// it.
TEST(PageRequestPath, AcceptsOnlyPagesAndFilesOfSafeBytes) {
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/page/index.mu", true},   {"/file/report.pdf", true}, {"/page/", true},
        {"/page/sub/dir.mu", true}, {"/file/a-b_c~d.e", true},  {"", false},
        {"/Page/index.mu", false},  {"/pages/index.mu", false}, {"/page/../config", false},
        {"/page/a..b", false},      {"/page/a?b", false},       {"/page/a b", false},
        {"page/index.mu", false},   {"/other", false},          {"/file/x`y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(page_request_path(c.path), c.ok) << c.path;
    // The explicit length of 9 keeps the embedded NUL in the path. Built from a const char*, the
    // text would stop at the NUL and test "/page/a", which is accepted.
    EXPECT_FALSE(page_request_path(std::string_view("/page/a\0b", 9)));
}

// The name is the text after the last '/', cut at a backtick. It falls back to "download.bin" when
// that text is empty, is ".", contains ".." or holds a space. A path with no '/' is kept whole.
TEST(PageDownloadName, KeepsASafeLastElementOrFallsBack) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/file/report.pdf", "report.pdf"},
        {"/file/sub/data.bin", "data.bin"},
        {"/file/", "download.bin"},
        {"/file/sub/", "download.bin"},
        {"/file/a..b", "download.bin"},
        {"/file/x.txt`field=1", "x.txt"},
        {"/file/.", "download.bin"},
        {"/file/bad name", "download.bin"},
        {"", "download.bin"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_download_name(c.path), c.name) << c.path;
}

TEST(FileProgressLine, ShowsSizeOrPercentAndRate) {
    Session session;
    int64_t now = 10'000'000'000;
    // The clock counts nanoseconds, so now is 10 s, and it stays fixed unless the test changes
    // `now`.
    session.clock = [&] { return now; };
    EXPECT_EQ(session_file_progress_line(session), "");

    Page_Job& job = session.page_job;
    job.active = true;
    job.status_text = "page /page/index.mu";
    // A job that is not a file shows its status text unchanged.
    EXPECT_EQ(session_file_progress_line(session), "page /page/index.mu");

    job.file = true;
    job.download_name = "data.bin";
    job.status_text.clear();
    // A file job with no bytes yet shows "waiting" when it has no status text, and shows the
    // status text when there is one.
    EXPECT_EQ(session_file_progress_line(session), "data.bin  waiting");
    job.status_text = "data.bin  finding path...";
    EXPECT_EQ(session_file_progress_line(session), "data.bin  finding path...");

    // Once bytes have arrived, the size and rate replace the status text. Here 512 B over 2 s
    // gives 256B/s, and 3 MiB over 2 s gives 3.0MB and 1.5MB/s, using 1024-based units.
    job.started = now - 2'000'000'000;
    job.received = 512;
    EXPECT_EQ(session_file_progress_line(session), "data.bin  512B  256B/s");
    job.received = 3 * 1024 * 1024;
    EXPECT_EQ(session_file_progress_line(session), "data.bin  3.0MB  1.5MB/s");
    job.received = 4096;
    // When a total is known, a percent replaces the size: 4096 of 8192 is 50%, and 4096 B over 2 s
    // is 2.0KB/s.
    job.total = 8192;
    EXPECT_EQ(session_file_progress_line(session), "data.bin  50%  2.0KB/s");
    job.total = 1;
    // Received bytes above the total still show as 100%.
    EXPECT_EQ(session_file_progress_line(session), "data.bin  100%  2.0KB/s");

    // Elapsed time never counts below 0.05 s.
    job.started = now;
    job.download_name.clear();
    job.received = 40;
    job.total = 0;
    // An elapsed time of 0 counts as 0.05 s, so 40 B gives 800B/s; an empty download name shows as
    // "file".
    EXPECT_EQ(session_file_progress_line(session), "file  40B  800B/s");
}
