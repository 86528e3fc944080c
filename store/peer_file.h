// The peer file "peers.msgpack": its format, and moving peers between it and the hot set.
#pragma once

#include "store/peer_directory.h"

#include <span>
#include <string>
#include <vector>

constexpr std::size_t PEER_SPILL_LIMIT = 2048;

// The file bytes for the peers, in order: an array of 9-value arrays.
std::vector<uint8_t> peers_encode(std::span<const Peer_Entry> peers);
// False when the file is not whole (cut short, or a value the reader does not take);
// `out` then holds the peers of the elements before the damage, none when the file
// is no list at all. Unusable elements are skipped.
bool peers_decode(std::span<const uint8_t> bytes, std::vector<Peer_Entry>& out);
// Exchange sort, newest first. Not stable: the order it gives equal times is part of
// the file format, so it must stay exactly this procedure.
void peers_sort_newest_first(std::span<Peer_Entry> peers);
void peers_destroy(std::vector<Peer_Entry>& peers);

enum class Peer_File_Read {
    Loaded,
    Missing,    // no file (or no path): counts as empty
    Set_Aside,  // the file was damaged and is kept aside; the peers read whole from it
                // (if any) were written in its place and are given
    Unreadable, // the file is there but could not be read or kept: never write over it
};
// `aside`, when given, gets the name a damaged file was kept under.
Peer_File_Read peers_file_read(const std::string& path, std::vector<Peer_Entry>& out,
                               std::string* aside = nullptr);

// Empty on any failure.
std::vector<Peer_Entry> peers_spill_load_all(const std::string& path);
bool peers_spill_save_all(const std::string& path, std::span<const Peer_Entry> peers);
bool peers_spill_upsert(const std::string& path, const Peer_Entry& entry);
int64_t peers_spill_count(const std::string& path);

// The hot cap followed by directory_save_all, as one read and one write of the peer
// file: the file ends as the two steps one after the other would leave it.
void directory_cap_and_save(Directory& directory);
