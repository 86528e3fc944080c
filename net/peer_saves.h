// Writing the peer file when a save is owed and nothing else would prompt one:
// a conversation begun (by this program or another on the same data directory)
// whose peer is not yet first in the file, or a write that failed. A failed
// write is reported as a failed conversation save is, and tried again on a timer.
#pragma once

#include <cstdint>

struct Directory;
struct Session;

// How often the peer file is looked at for a conversation peer to put first, and a
// failed write tried again: well within the 30 s a new conversation may wait.
constexpr int64_t PEER_SAVE_CHECK_NS = 5'000'000'000;

// Run by session_poll after each drain. A directory without a peer file is left alone.
void session_save_peers(Session& session, Directory* directory);
