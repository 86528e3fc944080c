#include "store/conversation_watch.h"

#include "store/byte_array_hash.h"
#include "store/config.h"
#include "store/conversation_file.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <unordered_map>

namespace {

// The folders named as this program names them; other spellings of a peer
// are merged in when the conversations are loaded.
std::vector<Hash> peer_folders(const std::string& root) {
    std::vector<Hash> peers;
    DIR* dir = opendir(root.c_str());
    if (!dir) return peers;
    while (const struct dirent* entry = readdir(dir)) {
        Hash peer;
        if (decode_peer_hex(entry->d_name, peer) && hash_hex(peer) == entry->d_name)
            peers.push_back(peer);
    }
    closedir(dir);
    return peers;
}

File_Stamp* refused_stamp(Conversation_Watch& watch, const Hash& peer) {
    auto it = std::find_if(watch.refused.begin(), watch.refused.end(),
                           [&](const auto& entry) { return entry.first == peer; });
    return it == watch.refused.end() ? nullptr : &it->second;
}

// Where each peer's conversation is, for a look that visits every folder.
// Taking a file in only appends conversations, so the positions hold.
using Conversation_Index = std::unordered_map<Hash, std::size_t, Byte_Array_Hasher>;

Conversation_Index index_of(const Conversations& conversations) {
    Conversation_Index index;
    index.reserve(conversations.items.size());
    for (std::size_t i = 0; i < conversations.items.size(); i++)
        index.emplace(conversations.items[i].peer_hash, i);
    return index;
}

bool unchanged(const Conversations& conversations, const Conversation_Index& index,
               const Hash& peer, const File_Stamp& stamp) {
    const auto found = index.find(peer);
    return found != index.end() &&
           file_stamp_equal(stamp, conversations.items[found->second].file_stamp);
}

} // namespace

std::vector<Hash> conversations_take_changes(Conversations& conversations, const Config& config,
                                             Conversation_Watch& watch) {
    std::vector<Hash> taken;
    const std::string root = conversations_dir(config);
    const Conversation_Index index = index_of(conversations);
    for (const Hash& peer : peer_folders(root)) {
        const File_Stamp stamp = file_stamp_of(conversation_file_path_in(root, peer));
        if (!stamp.valid || unchanged(conversations, index, peer, stamp)) continue;
        File_Stamp* refused = refused_stamp(watch, peer);
        if (refused && file_stamp_equal(*refused, stamp)) continue;
        switch (conversations_take_peer_file(conversations, config, peer)) {
        case File_Take::Unchanged: break;
        case File_Take::Taken: taken.push_back(peer); break;
        case File_Take::Refused:
            if (refused)
                *refused = stamp;
            else
                watch.refused.emplace_back(peer, stamp);
            break;
        }
    }
    return taken;
}
