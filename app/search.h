// The search overlay: conversations, peers, and the pages and files on
// disk, found as the user types; Enter opens the chosen hit.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/search_result.h"
#include "app/text_fold.h"

// This cap covers all sources together; once it is reached every producer stops and later hits are
// dropped.
constexpr std::size_t SEARCH_MAX_RESULTS = 200;
// This limit is counted in bytes of a message's first line and cut at a character's end.
constexpr std::size_t SEARCH_SNIPPET_BYTES = 48;

// Names already listed, by kind, across the searched directories.
using Search_Seen = std::set<std::string>;

void search_open(App& app);
void search_close(App& app);
void search_handle_event(App& app, const Input_Event& event);
// Builds the hits from scratch on each call, in the order conversations, peers, files.
void search_refresh(App& app);
void search_clear_results(App& app);
// Adds a hit and its row together; does nothing once the cap is reached.
void search_push(App& app, Search_Result result, std::string_view row);

void search_conversations(App& app, std::string_view query);
void search_peers(App& app, std::string_view query);
void search_served_dirs(App& app, std::string_view query);
void search_dir_files(App& app, const std::string& directory, std::string_view prefix,
                      Search_Result_Kind kind, std::string_view query, Search_Seen& seen);
void search_download_dir(App& app, const std::string& directory, std::string_view query,
                         Search_Seen& seen);
void search_push_file(App& app, const std::string& directory, std::string_view name,
                      Search_Result_Kind kind, std::string_view prefix, Search_Seen& seen);

std::string_view peer_kind_name(Peer_Kind kind);
// The drawn list's height, or an estimate from the screen before the first draw; never below 1.
int64_t search_visible_rows(const App& app);

// Closes the overlay and opens the selected hit, except for a page the editor holds back.
void search_activate(App& app);
void search_open_peer(App& app, const Hash& peer);
void search_open_page(App& app, const std::string& path, const std::string& url);
void search_save_file(App& app, const std::string& path);

void draw_search_overlay(App& app, Cell_Buffer& buffer, Rect body);
