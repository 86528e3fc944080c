// The states of the outgoing messages as a peer's conversation file holds
// them, read as bytes: loading the file would already fail a message whose
// send no program claims, and a test must see what the other programs wrote.
#pragma once

#include <string>
#include <vector>

#include "lxmf/hex.h"
#include "store/conversation_decode.h"
#include "store/conversation_file.h"
#include "store/file_read.h"

inline std::vector<Message_State> outgoing_states_on_disk(const std::string& data_dir,
                                                          const Hash& peer) {
    std::string bytes;
    Conversation_File_Contents contents;
    std::vector<Message_State> states;
    const std::string file = conversation_file_path_in(data_dir + "/conversations", peer);
    if (file_read_all(file, bytes) != File_Read_Status::Ok ||
        !conversation_file_decode(
            peer, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, contents))
        return states;
    for (const auto& m : contents.messages)
        if (m.direction == Message_Direction::Outgoing) states.push_back(m.state);
    return states;
}
