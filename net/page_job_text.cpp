// The page job's texts and rules: request paths, download names, the
// progress line, and the small helpers the jobs share.
#include <algorithm>
#include <cstdio>

#include "net/session.h"
#include "store/display_label.h"

namespace {

// Request-path bytes are limited to ASCII letters, digits and - . / _ ~; any byte of 0x80 or above
// fails, so UTF-8 paths are refused.
bool path_byte_ok(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_' || c == '~';
}

// The same set without the slash, for a single file name.
bool name_byte_ok(unsigned char c) {
    return c != '/' && path_byte_ok(c);
}

std::string format_rate(double bytes_per_second) {
    char text[64];
    // Binary units: 1536 bytes per second prints as 1.5KB/s.
    if (bytes_per_second < 1024)
        std::snprintf(text, sizeof text, "%.0fB/s", bytes_per_second);
    else if (bytes_per_second < 1048576)
        std::snprintf(text, sizeof text, "%.1fKB/s", bytes_per_second / 1024);
    else
        std::snprintf(text, sizeof text, "%.1fMB/s", bytes_per_second / 1048576);
    return text;
}

std::string format_size(int64_t bytes) {
    char text[64];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lldB", static_cast<long long>(bytes));
    else if (bytes >= 1048576)
        std::snprintf(text, sizeof text, "%.1fMB", static_cast<double>(bytes) / 1048576);
    else
        std::snprintf(text, sizeof text, "%.1fKB", static_cast<double>(bytes) / 1024);
    return text;
}

} // namespace

bool page_request_path(std::string_view path) {
    if (path.empty()) return false;
    if (!path.starts_with("/file/") && !path.starts_with("/page/")) return false;
    // ".." anywhere fails the path, including inside a name such as "a..b".
    if (path.find("..") != std::string_view::npos) return false;
    return std::all_of(path.begin(), path.end(),
                       [](char c) { return path_byte_ok(static_cast<unsigned char>(c)); });
}

std::string_view page_download_name(std::string_view path) {
    constexpr std::string_view fallback = "download.bin";
    // Everything from the first backtick on is dropped before the name is taken. Example:
    // "/file/notes.txt`x=1" gives "notes.txt".
    std::string_view text = path.substr(0, path.find('`'));
    if (text.empty() || text.find("..") != std::string_view::npos) return fallback;
    const std::size_t slash = text.rfind('/');
    // With a trailing slash the whole text is kept, and its slashes then fail the byte check,
    // giving the fallback. Example: "/file/" gives "download.bin".
    if (slash != std::string_view::npos && slash + 1 < text.size()) text = text.substr(slash + 1);
    if (text.empty() || text == "." || text.find("..") != std::string_view::npos) return fallback;
    for (char c : text) {
        if (!name_byte_ok(static_cast<unsigned char>(c))) return fallback;
    }
    // The result is a view into path, so it stays valid only as long as the caller's string lives.
    return text;
}

std::string session_file_progress_line(const Session& session) {
    const Page_Job& job = session.page_job;
    // A job that is neither running nor finished has no progress line.
    if (!job.active && !job.done) return {};
    if (!job.file) return job.status_text;
    const std::string name = job.download_name.empty() ? "file" : job.download_name;
    if (job.received <= 0) {
        if (!job.status_text.empty()) return job.status_text;
        return name + "  waiting";
    }
    const double elapsed =
        std::max(0.05, static_cast<double>(session_now_ns(session) - job.started) / 1e9);
    const std::string rate = format_rate(static_cast<double>(job.received) / elapsed);
    if (job.total <= 0) return name + "  " + format_size(job.received) + "  " + rate;
    // Example: 3 MiB received of 12 MiB gives 25%; the cap holds the value at 100 if received
    // exceeds total.
    const int64_t percent = std::min<int64_t>(100, job.received * 100 / job.total);
    return name + "  " + std::to_string(percent) + "%  " + rate;
}

bool bytes_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string job_reason_text(const Rns_Event& event) {
    return sanitize_display_label(event_error(event));
}
