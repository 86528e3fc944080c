// The peers with a folder in the conversations directory, whichever program
// made it, kept current from the kernel's notices of the directory's entries:
// the directory is listed again only when a folder went, a notice was lost or
// the directory itself came or went, never merely because the set is asked for.
#pragma once

#include "lxmf/hex.h"

#include <cstdint>
#include <string>
#include <vector>

struct Conversation_Folders {
    std::string root;
    std::vector<Hash> peers; // sorted, each once
    // Raised whenever `peers` changes.
    uint64_t changes = 0;
    int fd = -1;
    int watch = -1;
    // Listed at the next look: the notices since cannot tell what is there.
    bool stale = true;
    // Without notices a look lists the directory, at most once a second.
    int64_t listed_ns = 0;

    Conversation_Folders() = default;
    Conversation_Folders(const Conversation_Folders&) = delete;
    Conversation_Folders& operator=(const Conversation_Folders&) = delete;
    Conversation_Folders(Conversation_Folders&& other) noexcept;
    Conversation_Folders& operator=(Conversation_Folders&& other) noexcept;
    ~Conversation_Folders();
};

// Follows the folders under `root` from now on (none: no folder is followed).
void conversation_folders_bind(Conversation_Folders& folders, const std::string& root);
// The folders' peers as they stand now.
const std::vector<Hash>& conversation_folders_now(Conversation_Folders& folders);
