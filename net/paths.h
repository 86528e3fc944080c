// Paths to destinations: the path step the jobs share, path refresh and the
// path table listing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lxmf/hex.h"
#include "rns/node.h"

struct Session;

struct Path_Table_Entry {
    Hash destination{};
    Hash next_hop{};
    bool has_next_hop = false;
    uint8_t hops = 0;
    std::string interface;
    double learned = 0;
    double expires = 0;
};

constexpr std::size_t PATH_TABLE_READ_CAPACITY = 512;

// Whether the library's path table holds the destination, and its hops.
bool path_table_lookup(Rns_Node* node, const Hash& destination, uint8_t& hops);
// The path step: the hop count, and found set when a path is known. With
// ask set, a missing path is requested from the network.
uint8_t session_find_path(Session& session, const Hash& destination, bool ask, bool& found);
void session_refresh_path(Session& session, const Hash& destination);
bool session_list_paths(Session& session, std::span<Path_Table_Entry> out, std::size_t& count);
