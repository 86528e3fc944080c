#include "store/conversation_watch.h"

#include "store/config.h"
#include "store/conversation_file.h"

#include <algorithm>
#include <dirent.h>
#include <string>

namespace {

// The folders named as this program names them; other spellings of a peer
// are merged in when the conversations are loaded.
std::vector<Hash> peer_folders(const Config& config) {
    std::vector<Hash> peers;
    DIR* dir = opendir(conversations_dir(config).c_str());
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

bool unchanged(const Conversations& conversations, const Hash& peer, const File_Stamp& stamp) {
    const int64_t index = conversations_find(conversations, peer);
    return index >= 0 &&
           file_stamp_equal(stamp, conversations.items[static_cast<std::size_t>(index)].file_stamp);
}

} // namespace

std::vector<Hash> conversations_take_changes(Conversations& conversations, const Config& config,
                                             Conversation_Watch& watch) {
    std::vector<Hash> taken;
    for (const Hash& peer : peer_folders(config)) {
        const File_Stamp stamp = file_stamp_of(conversation_file_path(config, peer));
        if (!stamp.valid || unchanged(conversations, peer, stamp)) continue;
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
