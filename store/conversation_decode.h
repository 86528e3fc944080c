// Decoding a conversation file into plain records, before anything of it
// reaches the collection.
#pragma once

#include "store/conversations.h"

#include <span>
#include <string>
#include <vector>

struct Conversation_File_Contents {
    std::string name;
    int64_t unread = 0;
    std::string custom_name;
    std::vector<Stored_Message> messages;
    // Something of the file was not taken: bytes after the conversation, or a
    // message element that is not one. Saving would lose it.
    bool damaged = false;
};

// Any accepted form; false when the file is refused (nothing of it is usable).
bool conversation_file_decode(const Hash& peer, std::span<const uint8_t> bytes,
                              Conversation_File_Contents& out);
