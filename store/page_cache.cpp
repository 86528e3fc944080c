#include "store/page_cache.h"
#include "lxmf/crypto.h"
#include "lxmf/wall_clock.h"

#include "store/config.h"
#include "store/file_read.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/path.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view NAME_PREFIX = "cache_";
constexpr std::size_t NAME_NODE_DIGITS = 8;
// Hex digits of the digest that tells apart pages whose readable parts agree.
constexpr std::size_t NAME_DIGEST_DIGITS = 16;
// Other names tried when a digest meets another page's name in the index.
constexpr uint32_t NAME_TRIES = 64;

bool safe_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool lower_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A TAB or line break would break the index line the path is stored in.
bool path_fits_index(std::string_view path) {
    return path.find_first_of("\t\r\n") == std::string_view::npos;
}

// Size and time from the file's own status; false unless it is a regular file.
bool cache_file_status(const std::string& path, Page_Cache_Entry& entry) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    entry.size = static_cast<int64_t>(st.st_size);
    // Whole nanoseconds first, as the wall clock gives them, so both agree to the bit.
    int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entry.time = static_cast<double>(ns) / 1e9;
    return true;
}

} // namespace

std::string page_cache_dir(const Config& config) {
    std::string dir = config_download_dir(config);
    // The default written out (as the Config tab saves it) is still the default.
    if (dir != config_default_download_dir(config)) return dir;
    // Earlier versions kept the cache in "pages". It is used where it lies
    // rather than moved: nothing can be lost half-way, and the page server
    // never serves cache files.
    const std::string old = path_join({config.data_dir, "pages"});
    struct stat st;
    if (lstat(path_join({dir, "cache.index"}).c_str(), &st) != 0 &&
        lstat(path_join({old, "cache.index"}).c_str(), &st) == 0)
        return old;
    return dir;
}

std::string page_cache_index_path(const Config& config) {
    return path_join({page_cache_dir(config), "cache.index"});
}

std::string page_cache_file_path(const Config& config, std::string_view file_name) {
    return path_join({page_cache_dir(config), file_name});
}

namespace {

// "cache_", 8 hex digits of the node, "_", 16 hex digits of the SHA-256 of
// the whole node hash and path (and the try number after the first), then
// the path with unsafe bytes as "_", cut so the name stays within the 79
// bytes that names have always had. Earlier versions wrote the same without
// the digest; their names still read.
std::string cache_name(const Hash& node, std::string_view path, uint32_t attempt) {
    std::string salt;
    // A TAB never stands in a cached path, so no path reads as another's try.
    if (attempt > 0) salt.append("\t").append(std::to_string(attempt));
    Digest digest{};
    sha256_digest_parts({std::span<const uint8_t>(node),
                         std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()),
                         std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size())},
                        digest);
    std::string name(NAME_PREFIX);
    name += hash_hex(node).substr(0, NAME_NODE_DIGITS);
    name += '_';
    name += bytes_hex(std::span<const uint8_t>(digest)).substr(0, NAME_DIGEST_DIGITS);
    std::size_t n = std::min(path.size(), PAGE_CACHE_NAME_PATH_MAX - NAME_DIGEST_DIGITS);
    for (std::size_t i = 0; i < n; i++) name += safe_byte(path[i]) ? path[i] : '_';
    return name;
}

// The file of (node, path): the one the index already gives it, else the
// first name of the scheme that no other page's entry holds, so a save never
// takes another page's file. Empty when every try is taken.
std::string name_for(std::span<const Page_Cache_Entry> entries, const Hash& node,
                     std::string_view path) {
    auto taken = [&](std::string_view name) {
        return std::any_of(entries.begin(), entries.end(), [&](const Page_Cache_Entry& e) {
            return e.file_name == name && (e.node != node || e.path != path);
        });
    };
    for (const Page_Cache_Entry& e : entries)
        if (e.node == node && e.path == path && !taken(e.file_name)) return e.file_name;
    for (uint32_t attempt = 0; attempt < NAME_TRIES; attempt++) {
        std::string name = cache_name(node, path, attempt);
        if (!taken(name)) return name;
    }
    return "";
}

} // namespace

std::string page_cache_safe_name(const Hash& node, std::string_view path) {
    return cache_name(node, path, 0);
}

bool page_cache_name_valid(std::string_view name) {
    std::size_t fixed = NAME_PREFIX.size() + NAME_NODE_DIGITS + 1;
    if (name.size() < fixed || name.size() > fixed + PAGE_CACHE_NAME_PATH_MAX) return false;
    if (name.substr(0, NAME_PREFIX.size()) != NAME_PREFIX) return false;
    for (std::size_t i = 0; i < NAME_NODE_DIGITS; i++)
        if (!lower_hex_digit(name[NAME_PREFIX.size() + i])) return false;
    if (name[fixed - 1] != '_') return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(fixed), name.end(), safe_byte);
}

void page_cache_entry_destroy(Page_Cache_Entry& entry) {
    entry = Page_Cache_Entry{};
}

void page_cache_entries_destroy(std::vector<Page_Cache_Entry>& entries) {
    entries.clear();
    entries.shrink_to_fit();
}

std::vector<Page_Cache_Entry> page_cache_index_read(const Config& config) {
    std::vector<Page_Cache_Entry> entries;
    std::string dir = page_cache_dir(config);
    std::string text;
    if (file_read_all(path_join({dir, "cache.index"}), text) != File_Read_Status::Ok)
        return entries;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos) continue;
        std::size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        std::size_t tab3 = line.find('\t', tab2 + 1);
        std::string_view name = line.substr(0, tab1);
        std::string_view node = line.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string_view path = line.substr(
            tab2 + 1, tab3 == std::string_view::npos ? std::string_view::npos : tab3 - tab2 - 1);
        // Only names we make ourselves, so the index cannot point outside the folder.
        if (!page_cache_name_valid(name)) continue;
        // Nor paths the writer cannot hold: a CR before the line break would be lost.
        if (!path_fits_index(path)) continue;
        Page_Cache_Entry entry;
        if (!hex_to_hash(node, entry.node)) continue;
        if (!cache_file_status(path_join({dir, name}), entry)) continue;
        entry.path = path;
        entry.file_name = name;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool page_cache_index_write(const Config& config, std::span<const Page_Cache_Entry> entries) {
    std::string text;
    for (const Page_Cache_Entry& e : entries) {
        text += e.file_name;
        text += '\t';
        text += hash_hex(e.node);
        text += '\t';
        text += e.path;
        text += '\n';
    }
    return file_write_atomic(page_cache_index_path(config), text, 0644);
}

void page_cache_enforce(const Config& config) {
    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    int64_t total = 0;
    for (const Page_Cache_Entry& e : entries) total += e.size;
    if (entries.size() <= PAGE_CACHE_MAX_ENTRIES && total <= PAGE_CACHE_MAX_BYTES) return;
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const Page_Cache_Entry& a, const Page_Cache_Entry& b) { return a.time < b.time; });
    std::string dir = page_cache_dir(config);
    std::size_t removed = 0;
    while (removed < entries.size() &&
           (entries.size() - removed > PAGE_CACHE_MAX_ENTRIES || total > PAGE_CACHE_MAX_BYTES)) {
        unlink(path_join({dir, entries[removed].file_name}).c_str());
        total -= entries[removed].size;
        removed++;
    }
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(removed));
    page_cache_index_write(config, entries);
}

bool page_cache_save(const Config& config, const Hash& node, std::string_view path,
                     std::span<const uint8_t> bytes) {
    if (bytes.empty() || path.empty() || !path_fits_index(path)) return false;
    std::string dir = page_cache_dir(config);
    if (dir.empty() || !make_dirs(dir)) return false;
    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    std::string name = name_for(entries, node, path);
    if (name.empty()) return false;
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!file_write_atomic(path_join({dir, name}), content, 0644)) return false;

    std::vector<Page_Cache_Entry> kept;
    std::vector<std::string> replaced;
    for (Page_Cache_Entry& e : entries) {
        if (e.node == node && e.path == path) {
            if (e.file_name != name) replaced.push_back(e.file_name);
            continue;
        }
        kept.push_back(std::move(e));
    }
    Page_Cache_Entry added;
    added.node = node;
    added.path = path;
    added.file_name = name;
    added.size = static_cast<int64_t>(bytes.size());
    added.time = wall_clock_seconds();
    kept.push_back(std::move(added));
    bool ok = page_cache_index_write(config, kept);
    // An older copy of this page under another name goes, unless another
    // entry still names that file.
    if (ok)
        for (const std::string& old : replaced)
            if (std::none_of(kept.begin(), kept.end(),
                             [&](const Page_Cache_Entry& e) { return e.file_name == old; }))
                unlink(path_join({dir, old}).c_str());
    page_cache_enforce(config);
    return ok;
}

bool page_cache_match(const Config& config, const Hash& node, bool exact, std::string_view path,
                      Page_Cache_Entry& out) {
    out = Page_Cache_Entry{};
    if (path.empty()) return false;
    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    const Page_Cache_Entry* chosen = nullptr;
    for (const Page_Cache_Entry& e : entries) {
        if (e.path != path) continue;
        if (exact) {
            if (e.node == node) {
                chosen = &e;
                break;
            }
        } else if (!chosen || e.time > chosen->time) {
            chosen = &e;
        }
    }
    if (!chosen) return false;
    out = *chosen;
    return true;
}

std::vector<Page_Cache_Entry> page_cache_list(const Config& config) {
    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    // Insertion sort: an entry moves ahead only past strictly older ones.
    for (std::size_t i = 1; i < entries.size(); i++) {
        Page_Cache_Entry e = std::move(entries[i]);
        std::size_t j = i;
        while (j > 0 && e.time > entries[j - 1].time) {
            entries[j] = std::move(entries[j - 1]);
            j--;
        }
        entries[j] = std::move(e);
    }
    return entries;
}

bool page_cache_read(const Config& config, std::string_view file_name, std::vector<uint8_t>& out) {
    out.clear();
    if (file_name.empty() || !page_cache_name_valid(file_name)) return false;
    std::string text;
    if (file_read_all(page_cache_file_path(config, file_name), text) != File_Read_Status::Ok)
        return false;
    out.assign(text.begin(), text.end());
    return true;
}
