// Cached copies of pages and files, and writing fetched bytes into the
// download directory. The download directory also holds the pages the node
// serves and the page cache, so a peer-named file never replaces anything.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/dispatch.h"
#include "app/page.h"
#include "app/page_editor.h"
#include "store/display_label.h"
#include "store/make_dirs.h"
#include "store/path.h"

namespace {

constexpr int64_t NAME_TRIES = 1000;

bool write_all(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves tmp to target unless target exists; errno EEXIST when it does.
bool move_no_replace(const std::string& tmp, const std::string& target) {
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces either.
    if (link(tmp.c_str(), target.c_str()) != 0) return false;
    unlink(tmp.c_str());
    return true;
}

} // namespace

bool download_name_safe(std::string_view name) {
    if (name.empty() || name.starts_with(".")) return false;
    if (name == "cache.index" || name.starts_with("cache_") || name.ends_with(".tmp")) return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string download_name_numbered(std::string_view name, int64_t n) {
    if (n <= 0) return std::string(name);
    const std::size_t dot = name.rfind('.');
    const std::size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, cut)) + "-" + std::to_string(n) +
           std::string(name.substr(cut));
}

bool page_write_bytes(std::string_view dir, std::string_view name, std::span<const uint8_t> bytes,
                      std::string& full_path, std::string* why) {
    full_path.clear();
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    reason.clear();
    // The reason names the failing call's error, taken before anything
    // else can change errno.
    auto fail = [&](std::string text) {
        reason = std::move(text);
        return false;
    };
    auto fail_errno = [&] { return fail(std::strerror(errno)); };
    if (dir.empty()) return fail("no download directory");
    if (!download_name_safe(name)) return fail("refused name " + sanitize_display_label(name));
    const std::string directory(dir);
    if (!make_dirs(directory, 0777)) return fail_errno();
    const std::string base = path_join({dir, name});
    std::string tmp;
    int fd = -1;
    for (int64_t i = 0; i < NAME_TRIES && fd < 0; ++i) {
        tmp = base;
        if (i > 0) {
            tmp += '.';
            tmp += std::to_string(i);
        }
        tmp += ".tmp";
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return fail_errno();
    }
    if (fd < 0) return fail("no free name");
    errno = 0;
    bool written = write_all(fd, bytes);
    if (!written) reason = errno != 0 ? std::strerror(errno) : "short write";
    // Delayed write errors (a full disk on some file systems) show at close.
    if (close(fd) != 0 && written) {
        written = false;
        reason = std::strerror(errno);
    }
    if (!written) {
        unlink(tmp.c_str());
        return false;
    }
    for (int64_t n = 0; n < NAME_TRIES; ++n) {
        const std::string target = path_join({dir, download_name_numbered(name, n)});
        if (move_no_replace(tmp, target)) {
            full_path = target;
            return true;
        }
        if (errno != EEXIST) {
            reason = std::strerror(errno);
            break;
        }
    }
    if (reason.empty()) reason = "no free name";
    unlink(tmp.c_str());
    return false;
}

namespace {

// Another node's copy is another file under the same path: say whose.
void tell_cached_file(App& app, const Page_Cache_Entry& entry, const Hash& asked) {
    std::string text = "cached copy: " + page_cache_file_path(app.config, entry.file_name);
    if (entry.node != asked) text += " from " + hash_hex(entry.node).substr(0, 12);
    set_status(app, text, STATUS_MESSAGE_NS);
}

} // namespace

bool page_cache_try_open(App& app, const Hash& node, bool exact, std::string_view path) {
    Page_Cache_Entry entry;
    if (!page_cache_match(app.config, node, exact, path, entry)) return false;
    // A cached file is bytes of any kind, not Micron: the user learns where
    // it lies and the page shown stays.
    if (entry.path.starts_with(FILE_PREFIX)) {
        tell_cached_file(app, entry, node);
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!page_cache_read(app.config, entry.file_name, bytes)) return false;
    if (page_edit_holds(app, Way_Out::Open)) return true;
    page_apply_content(app, entry.node, entry.path, bytes);
    if (!entry_line_here(app)) set_tab(app, Tab::Page);
    // Any node's copy may be another page under the same path: say whose.
    set_status(app,
               exact ? "cached " + entry.path
                     : "cached " + entry.path + " from " + hash_hex(entry.node).substr(0, 12),
               STATUS_MESSAGE_NS);
    return true;
}

bool file_cache_copy(App& app, const Hash& node, std::string_view path) {
    Page_Cache_Entry entry;
    if (!page_cache_match(app.config, node, true, path, entry) &&
        !page_cache_match(app.config, Hash{}, false, path, entry))
        return false;
    tell_cached_file(app, entry, node);
    return true;
}
