// The Interfaces tab: the cached interface list and path table, and their
// cards and table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/app.h"

// At most this many interfaces and path-table entries per query.
constexpr std::size_t IFACE_LIST_MAX = 64;
constexpr std::size_t PATH_VIEW_CAP = 256;
// An interface absent from this many lists in a row is dropped.
constexpr int64_t IFACE_MISSED_DROP = 3;

// Merges a fresh interface list into the cache; true when anything changed.
bool apply_iface_infos(std::vector<Iface_View>& cache, std::span<const Interface_Entry> entries);
// Sorts by name, byte-wise; true when any two entries were exchanged.
bool sort_ifaces(std::vector<Iface_View>& cache);
void clear_path_views(App& app);

void draw_iface_cards(App& app, Cell_Buffer& buffer, Rect rect);
void draw_path_table(App& app, Cell_Buffer& buffer, Rect rect);
// "up      on:yes en:yes  rx 1.0KiB (3p)  tx 0B (0p)"
std::string iface_card_line(const Iface_View& view);
// "exp 5m", "expired", or empty for no usable expiry.
std::string path_expiry_label(double expiry);
std::string path_expiry_label_at(double expiry, double now);
// One line of the path table.
std::string path_table_line(const Path_Table_Entry& entry);
