// The listener's periodic report of the announces heard so far.
#pragma once

#include <cstddef>

struct Directory;
struct Session;

// At most this many peers are listed under the counts line.
constexpr std::size_t SUMMARY_MAX_ENTRIES = 12;

// The counts line and up to 12 peer lines, each written as it is made.
void print_summary(const Directory& directory, const Session& session);
