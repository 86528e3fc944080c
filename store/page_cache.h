// Copies of fetched pages and files in the download directory, listed in cache.index.
#pragma once

#include "lxmf/hex.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Config;

constexpr std::size_t PAGE_CACHE_MAX_ENTRIES = 128;
constexpr int64_t PAGE_CACHE_MAX_BYTES = 33554432;
constexpr std::size_t PAGE_CACHE_NAME_PATH_MAX = 64;

struct Page_Cache_Entry {
    Hash node{};
    std::string path;      // request path, e.g. /page/index.mu
    std::string file_name; // name of the cache file in the download directory
    int64_t size = 0;      // from the file's status
    double time = 0;       // modification time, seconds since the epoch
};

// Stores the bytes as the cache file of (node, path), updates the index and trims
// the cache. The result is that of the index write.
bool page_cache_save(const Config& config, const Hash& node, std::string_view path,
                     std::span<const uint8_t> bytes);
// With exact: the first entry of that node and path; without: the newest of the path.
bool page_cache_match(const Config& config, const Hash& node, bool exact, std::string_view path,
                      Page_Cache_Entry& out);
// Every entry, newest first (equal times in index order).
std::vector<Page_Cache_Entry> page_cache_list(const Config& config);
// The content of a cache file; false for a name the cache does not make or an unreadable file.
bool page_cache_read(const Config& config, std::string_view file_name, std::vector<uint8_t>& out);
std::string page_cache_file_path(const Config& config, std::string_view file_name);
void page_cache_entry_destroy(Page_Cache_Entry& entry);
void page_cache_entries_destroy(std::vector<Page_Cache_Entry>& entries);

// The download directory; with none configured, the data directory's "pages"
// while that holds an index of an earlier version and the download directory none.
std::string page_cache_dir(const Config& config);
std::string page_cache_index_path(const Config& config);
// The first name a save tries for (node, path): "cache_", 8 hex digits of the
// node, "_", 16 hex digits of a digest of the whole node hash and path, then
// the path with unsafe bytes as "_" (79 bytes at most). A save keeps the name
// the index already gives the page, and never takes one another page holds.
std::string page_cache_safe_name(const Hash& node, std::string_view path);
// True only for names of the form page_cache_safe_name makes, and of the
// earlier form without the digest.
bool page_cache_name_valid(std::string_view file_name);
std::vector<Page_Cache_Entry> page_cache_index_read(const Config& config);
bool page_cache_index_write(const Config& config, std::span<const Page_Cache_Entry> entries);
void page_cache_enforce(const Config& config);
