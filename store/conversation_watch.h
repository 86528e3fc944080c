// Noticing the conversation files that another process on the same data
// directory wrote (the daemon, a listener, a second client), so that what it
// received shows here without a restart. The kernel tells which folders
// changed (inotify); a look stats those, and every folder when it cannot be
// told (no notices, a lost notice, a new folder, and about once a minute).
#pragma once

#include "store/byte_array_hash.h"
#include "store/conversations.h"
#include "store/file_read.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The notices of changes in the conversations directory and its folders.
struct Folder_Notices {
    int fd = -1;
    std::string root;  // the directory watched
    int root_watch = -1;
    std::unordered_map<int, Hash> folders; // watch -> peer
    std::unordered_map<Hash, int, Byte_Array_Hasher> watches; // peer -> watch
    // Folders that could not be watched: stat'ed on every look.
    std::vector<Hash> unwatched;
    // Folders whose notices arrived since the last look.
    std::vector<Hash> changed;
    bool look_at_all = true;
    int looks_since_all = 0;

    Folder_Notices() = default;
    Folder_Notices(const Folder_Notices&) = delete;
    Folder_Notices& operator=(const Folder_Notices&) = delete;
    ~Folder_Notices();
};

struct Conversation_Watch {
    // Files that could not be taken as they stood: not read again until
    // they change.
    std::vector<std::pair<Hash, File_Stamp>> refused;
    Folder_Notices notices;
};

// Takes in every conversation file changed since this run last read or wrote
// it, and the folders of peers it has no conversation with yet, merging as a
// save does. Writes nothing. Returns the peers whose conversations took
// something in.
std::vector<Hash> conversations_take_changes(Conversations& conversations, const Config& config,
                                             Conversation_Watch& watch);
