// The cache view on the Page tab, pages saved into the download directory,
// and local Micron files opened as pages (writing and cached copies are in
// app/page.h).
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"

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
// Whether the file name ends in ".mu", in any case.
bool page_name_is_micron(std::string_view name);
// page_write_bytes for a page's text.
bool page_write_download(const std::string& dir, std::string_view name, std::string_view bytes,
                         std::string& full_path, std::string* why = nullptr);

// Installs a Micron file from disk as the loaded page without a node; reads
// at most PAGE_TEXT_LIMIT bytes, never through a link. The editor's unsaved
// lines hold it back (page_edit_holds).
void page_open_local_file(App& app, const std::string& file_path, std::string_view page_path);
// Shows the local page's file as it is on disk now, keeping the page's
// scroll, focus and form when its text is unchanged; false when the file
// cannot be read (the page shown stays).
bool page_reload_local_file(App& app);
