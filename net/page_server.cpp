/*
 * Serves pages and files from two folders under the data directory, in answer to link requests on
 * the node's destination. page_server_init makes the folders, writes a default index page only
 * when none exists, and scans them. Each scan registers one request handler per acceptable
 * top-level entry, lists refused entries with a reason, and rebuilds the served items.
 * page_server_serve rebuilds the file path from the request path, reads the file afresh with the
 * same checks, and replies with the data or a not-found text before counting the request. Per-item
 * counts live in the items, which every rescan rebuilds from zero.
 */
#include "net/page_server.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rns/link.h"
#include "store/config.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/path.h"

const std::string_view DEFAULT_INDEX_PAGE =
    ">Qel TUI Node\n\nThis node is now serving pages and files over Reticulum.\n";
const std::string_view PAGE_NOT_FOUND = ">Not Found\n\nThe requested page was not found.\n";
// The fetching side recognises a missing file only by exact equality with this text.
const std::string_view FILE_NOT_FOUND = ">Not Found\n\nThe requested file was not found.\n";

namespace {

constexpr std::string_view PAGE_PREFIX = "/page/";
constexpr std::string_view FILE_PREFIX = "/file/";

// Unlike the request-path set, no slash is allowed: a served name is a single entry in one folder.
bool name_byte_ok(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

constexpr std::string_view UNSERVED_NAME_CHARS =
    "name has a character other than A-Z a-z 0-9 - . _ ~";

// Working files of the page cache and of atomic saves are skipped in listings and refused in
// requests.
bool is_working_file(std::string_view name) {
    return name == "cache.index" || name.starts_with("cache_") || name.ends_with(".tmp");
}

void default_index_page(const Page_Server& server) {
    const std::string path = path_join({server.pages_directory, "index.mu"});
    struct stat st {};
    // Any existing entry, even a link or a folder, or any lstat error other than ENOENT, leaves
    // things alone; only a clear absence writes the default page with mode 0644.
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
    file_write_atomic(path, DEFAULT_INDEX_PAGE, 0644);
}

// The size reason below states the limit as 16 MiB in words, so the constant is pinned to match
// it.
static_assert(SERVED_FILE_MAX_BYTES == 16 * 1024 * 1024, "the reason below names the limit");

// Why a listed entry is not served, or empty when it is.
std::string_view unserved_reason(std::string_view name, const struct stat& st,
                                 std::span<const File_Id> private_ids) {
    // Only regular files are offered; links and folders are passed over.
    if (S_ISDIR(st.st_mode)) return "a folder; only files at the top level are served";
    // Checks run in order and the first failing one is reported, so a file that is both too large
    // and badly named reports the name.
    if (!S_ISREG(st.st_mode)) return "not a regular file; only regular files are served";
    if (std::string_view problem = served_name_problem(name); !problem.empty()) return problem;
    if (st.st_size > SERVED_FILE_MAX_BYTES) return "over 16 MiB, the largest size served";
    // Files whose stat matches one of the private ids are refused whatever their name.
    if (file_id_listed(private_ids, st)) return "a private file of this program";
    return {};
}

std::span<const uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string_view last_element(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string_view served_name_problem(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.find("..") != std::string_view::npos) return "name holds \"..\"";
    for (unsigned char c : name) {
        if (!name_byte_ok(c)) return UNSERVED_NAME_CHARS;
    }
    // The page cache and atomic writes keep working files in these folders.
    if (is_working_file(name)) return "a working file of the page cache or of a save";
    return {};
}

bool served_name_is_safe(std::string_view name) {
    return served_name_problem(name).empty();
}

std::optional<std::string> served_file_path(const std::string& directory, std::string_view prefix,
                                            std::string_view request_path) {
    if (!request_path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = request_path.substr(prefix.size());
    // rest must be a single safe name; any slash fails served_name_is_safe, so nested paths are
    // refused before joining.
    if (rest.empty() || rest.find("..") != std::string_view::npos || !served_name_is_safe(rest))
        return std::nullopt;
    std::string candidate = path_normalize(path_join({directory, rest}));
    const std::string base = path_normalize(directory);
    // The normalized candidate must lie strictly inside the normalized folder, right after a
    // slash. Example: folder /d/files with name a.txt gives /d/files/a.txt and is accepted, while
    // /d/files itself or /d/filesx is refused.
    if (candidate.size() <= base.size() || !candidate.starts_with(base) ||
        candidate[base.size()] != '/')
        return std::nullopt;
    return candidate;
}

std::optional<std::vector<uint8_t>> served_file_read(const std::string& path,
                                                     std::span<const File_Id> refused) {
    // O_NOFOLLOW refuses a symlink as the last element, and O_NONBLOCK keeps open from waiting on
    // a FIFO, which fstat then rejects as not regular.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Judged on the open file, so nothing put at the path afterwards is read instead.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > SERVED_FILE_MAX_BYTES ||
        file_id_listed(refused, st)) {
        close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    // The reservation follows the size seen by fstat; reading still runs to end of file, bounded
    // by the check below.
    data.reserve(static_cast<std::size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried rather than failing the request.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may have grown since it was looked at.
        if (data.size() + static_cast<std::size_t>(n) > SERVED_FILE_MAX_BYTES) {
            close(fd);
            return std::nullopt;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    close(fd);
    return data;
}

bool page_server_init(Page_Server& server, Rns_Node* node, Rns_Destination* node_destination,
                      const Config& config, bool serve) {
    // The server is reset first, so with serve false it is empty and disabled while init still
    // reports success.
    server = Page_Server{};
    if (!serve) return true;
    // Serving needs both a node and a destination; without them init fails with the server reset
    // and disabled.
    if (!node || !node_destination) return false;
    server.enabled = true;
    server.node = node;
    server.node_destination = node_destination;
    server.pages_directory = path_join({config.data_dir, "pages"});
    server.files_directory = path_join({config.data_dir, "files"});
    // The private file list comes from the configuration; its ids are recomputed from it at each
    // scan and each read.
    server.private_files = private_files_of(config);
    if (!make_dirs(server.pages_directory) || !make_dirs(server.files_directory)) return false;
    default_index_page(server);
    page_server_rescan(server);
    return true;
}

void page_server_clear_items(Page_Server& server) {
    server.items.clear();
}

void page_server_destroy(Page_Server& server) {
    page_server_clear_items(server);
    server = Page_Server{};
}

int64_t page_server_register_dir(Page_Server& server, Rns_Destination* destination,
                                 const std::string& directory, std::string_view prefix) {
    DIR* dir = opendir(directory.c_str());
    // A folder that cannot be opened registers nothing and adds no unserved entries.
    if (!dir) return 0;
    const std::vector<File_Id> private_ids = private_file_ids(server.private_files);
    const std::string folder(last_element(directory));
    int64_t count = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        // Dot entries and working files are skipped silently rather than listed as unserved.
        if (name == "." || name == ".." || is_working_file(name)) continue;
        std::string file_path = path_join({directory, name});
        struct stat st {};
        // lstat is used, so a symlink is judged as a link and refused as not a regular file.
        const bool listed = lstat(file_path.c_str(), &st) == 0;
        std::string_view reason =
            listed ? unserved_reason(name, st, private_ids) : "cannot be read";
        std::string request_path = std::string(prefix) + std::string(name);
        // Handlers are registered only for entries that passed every check; a failed registration
        // moves the entry to the unserved list.
        if (reason.empty() && destination_register_request_handler(destination, request_path) != 0)
            reason = "could not be registered with the network library";
        if (!reason.empty()) {
            // A size is shown only for a regular file that could be looked at; otherwise it is -1.
            const int64_t size = listed && S_ISREG(st.st_mode) ? st.st_size : -1;
            server.unserved.push_back(Unserved_Item{folder, std::string(name), size, reason});
            continue;
        }
        server.items.push_back(
            Served_Item{std::move(request_path), std::move(file_path), st.st_size, 0});
        ++count;
    }
    closedir(dir);
    return count;
}

int64_t page_server_rescan(Page_Server& server) {
    // A disabled server scans nothing and leaves its lists as they are.
    if (!server.enabled || !server.node_destination) return 0;
    // The default index page is written again if it was removed since init.
    default_index_page(server);
    page_server_clear_items(server);
    server.unserved.clear();
    int64_t n = page_server_register_dir(server, server.node_destination, server.pages_directory,
                                         PAGE_PREFIX);
    return n + page_server_register_dir(server, server.node_destination, server.files_directory,
                                        FILE_PREFIX);
}

bool page_server_remove(Page_Server& server, int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(server.items.size())) return false;
    auto it = server.items.begin() + index;
    // The file is deleted from disk before the item is erased, so an unlink failure leaves the
    // item listed. Requests for a deleted file get the not-found text, because each answer reads
    // the disk afresh.
    if (unlink(it->file_path.c_str()) != 0) return false;
    server.items.erase(it);
    return true;
}

void page_server_count(Page_Server& server, std::string_view request_path) {
    // Every answered request adds to total_served, not-found answers included; an item's own count
    // rises only on an exact path match.
    server.total_served += 1;
    for (auto& item : server.items) {
        if (item.request_path == request_path) {
            item.served_count += 1;
            return;
        }
    }
}

bool page_server_serve(Page_Server& server, Rns_Node* node, const Rns_Event& event) {
    // Events with a non-zero request_flag, or with no request id, are not claimed.
    if (!server.enabled || !server.node || event.request_flag != 0) return false;
    auto id = event_request_id(event);
    if (id.empty()) return false;
    std::string_view path_view;
    // A path cut short by its field is not the path that was asked for.
    const bool whole = event_path(event, path_view) == 0;
    // A cut-short path becomes empty, which matches neither prefix and gets the page not-found
    // text.
    const std::string path = whole ? std::string(path_view) : std::string();
    auto read = [&](const std::optional<std::string>& file) {
        // Private ids are recomputed for each read, so the refusal follows the current private
        // files.
        return file ? served_file_read(*file, private_file_ids(server.private_files))
                    : std::nullopt;
    };
    if (path.starts_with(PAGE_PREFIX)) {
        auto file = served_file_path(server.pages_directory, PAGE_PREFIX, path);
        auto data = read(file);
        if (data)
            request_respond(node, id, *data);
        else
            request_respond(node, id, text_bytes(PAGE_NOT_FOUND));
    } else if (path.starts_with(FILE_PREFIX)) {
        // Files are answered through request_respond_file with the file's own name, the last
        // element of its path; pages are sent as plain bytes.
        auto file = served_file_path(server.files_directory, FILE_PREFIX, path);
        auto data = read(file);
        if (data)
            request_respond_file(node, id, last_element(*file), *data);
        else
            request_respond(node, id, text_bytes(FILE_NOT_FOUND));
    } else {
        // Any other prefix, an empty path included, gets the page not-found text.
        request_respond(node, id, text_bytes(PAGE_NOT_FOUND));
    }
    // The request is counted whether or not its file was found.
    page_server_count(server, path);
    return true;
}
