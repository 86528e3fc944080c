// The listener's periodic report of the announces heard so far.
#pragma once

#include <cstddef>
#include <string>

struct Directory;
struct Peer_Entry;
struct Session;

// At most this many peers are listed under the counts line.
constexpr std::size_t SUMMARY_MAX_ENTRIES = 12;

// The counts line and up to 12 peer lines, each written as it is made.
void print_summary(const Directory& directory, const Session& session);
// One peer line: "  [kind] name hash cost=N hops=N\n", the name cleaned of
// control bytes and padded to 24 code points.
std::string summary_entry_line(const Peer_Entry& entry);
