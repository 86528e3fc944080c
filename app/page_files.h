// The page browser's side of the disk: cached copies opened as pages, the
// cache view on the Page tab, pages and files saved into the download
// directory, and local Micron files opened as pages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"

// The most page text kept; the rest of a longer page is not shown.
constexpr std::size_t PAGE_TEXT_LIMIT = 262144;

struct Page_Write {
    bool ok = false;
    // The written file.
    std::string path;
};

bool page_cache_try_open(App& app, const Hash& node, bool exact, std::string_view path);
bool file_cache_copy(App& app, const Hash& node, std::string_view path);
void page_cache_view_clear(App& app);
void page_cache_view_fill(App& app);
void page_cache_toggle(App& app);
void page_cache_open_selected(App& app);
// The cache view's keys on the Page tab; false when the view is closed.
bool page_cache_keys(App& app, const Input_Event& event);
// One row of the cache view.
std::string page_cache_row(const Page_Cache_Entry& entry);

void page_download(App& app);
// The name a page is saved under: a safe last path element ending in ".mu",
// else "index.mu".
std::string page_download_basename(std::string_view request_path);
// The bytes written whole under dir/name through a temporary file and a
// rename, mode 0644; the directory is made when missing.
Page_Write page_write_bytes(const std::string& dir, std::string_view name,
                            std::string_view bytes);
Page_Write page_write_bytes(const std::string& dir, std::string_view name,
                            std::span<const uint8_t> bytes);
Page_Write page_write_download(const std::string& dir, std::string_view name,
                               std::string_view bytes);

// Installs a Micron file from disk as the loaded page without a node.
void page_open_local_file(App& app, const std::string& file_path, std::string_view page_path);
