// Noticing the conversation files that another process on the same data
// directory wrote (the daemon, a listener, a second client), so that what it
// received shows here without a restart. Looking costs one stat per folder.
#pragma once

#include "store/conversations.h"
#include "store/file_read.h"

#include <utility>
#include <vector>

struct Conversation_Watch {
    // Files that could not be taken as they stood: not read again until
    // they change.
    std::vector<std::pair<Hash, File_Stamp>> refused;
};

// Takes in every conversation file changed since this run last read or wrote
// it, and the folders of peers it has no conversation with yet, merging as a
// save does. Writes nothing. Returns the peers whose conversations took
// something in.
std::vector<Hash> conversations_take_changes(Conversations& conversations, const Config& config,
                                             Conversation_Watch& watch);
