#include "store/conversation_watch.h"

#include "store/config.h"
#include "store/conversation_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Every folder is looked at this often even when no notice came: notices
// miss what another machine writes to a shared file system.
constexpr int LOOKS_BETWEEN_ALL = 60;

// What replaces or touches a folder's file: a rename over it, a write in
// place, a removal, a change of its inode.
constexpr uint32_t FOLDER_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                   IN_DONT_FOLLOW;
constexpr uint32_t ROOT_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;

void notices_stop(Folder_Notices& notices) {
    if (notices.fd >= 0) close(notices.fd); // takes every watch with it
    notices.fd = -1;
    notices.root.clear();
    notices.root_watch = -1;
    notices.folders.clear();
    notices.watches.clear();
    notices.unwatched.clear();
    notices.changed.clear();
    notices.look_at_all = true;
}

// Watches the conversations directory when it is not yet watched; a look
// at every folder then watches each of them.
void notices_start(Folder_Notices& notices, const std::string& root) {
    if (notices.fd >= 0 && notices.root == root && notices.root_watch >= 0) return;
    notices_stop(notices);
    notices.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices.fd < 0) return;
    notices.root_watch = inotify_add_watch(notices.fd, root.c_str(), ROOT_EVENTS);
    if (notices.root_watch < 0) {
        notices_stop(notices);
        return;
    }
    notices.root = root;
}

void notices_watch(Folder_Notices& notices, const std::string& root, const Hash& peer) {
    if (notices.fd < 0 || notices.watches.count(peer)) return;
    const std::string folder = root + "/" + hash_hex(peer);
    const int wd = inotify_add_watch(notices.fd, folder.c_str(), FOLDER_EVENTS);
    if (wd < 0) {
        // Out of watches, or not a folder of its own: looked at every time.
        notices.unwatched.push_back(peer);
        return;
    }
    notices.folders[wd] = peer;
    notices.watches[peer] = wd;
}

void notices_event(Folder_Notices& notices, const struct inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        notices.look_at_all = true;
        return;
    }
    if (event.wd == notices.root_watch) {
        // The directory itself went: start again. A new folder: look at all.
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
            notices.root_watch = -1;
        notices.look_at_all = true;
        return;
    }
    const auto found = notices.folders.find(event.wd);
    if (found == notices.folders.end()) return;
    const Hash peer = found->second;
    notices.changed.push_back(peer);
    if (event.mask & (IN_MOVE_SELF | IN_IGNORED)) {
        // The folder went, or moved and took the watch away from the
        // peer's name: the next look at all folders watches what is there.
        if (event.mask & IN_MOVE_SELF) inotify_rm_watch(notices.fd, event.wd);
        notices.folders.erase(found);
        notices.watches.erase(peer);
        notices.look_at_all = true;
    }
}

void notices_drain(Folder_Notices& notices) {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(notices.fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR) notices.look_at_all = true;
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            struct inotify_event event;
            std::copy_n(buffer + at, sizeof event, reinterpret_cast<char*>(&event));
            notices_event(notices, event);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

// The folders a look stats: all of them, or those notices name and those
// that cannot be watched.
std::vector<Hash> folders_to_look_at(Folder_Notices& notices, const std::string& root) {
    notices_start(notices, root);
    if (notices.fd >= 0) notices_drain(notices);
    if (notices.fd >= 0 && notices.root_watch < 0) notices_stop(notices);
    if (++notices.looks_since_all >= LOOKS_BETWEEN_ALL) notices.look_at_all = true;
    std::vector<Hash> peers;
    if (notices.fd < 0 || notices.look_at_all) {
        // Other spellings of a peer are merged in when the conversations are loaded.
        peers = conversation_peers_in(root, true);
        // Watched before its file is stat'ed: a change after the stat is noticed.
        notices.unwatched.clear();
        for (const Hash& peer : peers) notices_watch(notices, root, peer);
        notices.look_at_all = notices.fd < 0;
        notices.looks_since_all = 0;
    } else {
        peers = std::move(notices.changed);
        peers.insert(peers.end(), notices.unwatched.begin(), notices.unwatched.end());
        std::sort(peers.begin(), peers.end());
        peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
    }
    notices.changed.clear();
    return peers;
}

File_Stamp* refused_stamp(Conversation_Watch& watch, const Hash& peer) {
    auto it = std::find_if(watch.refused.begin(), watch.refused.end(),
                           [&](const auto& entry) { return entry.first == peer; });
    return it == watch.refused.end() ? nullptr : &it->second;
}

// Where each peer's conversation is, for a look that visits many folders.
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

Folder_Notices::~Folder_Notices() {
    if (fd >= 0) close(fd);
}

std::vector<Hash> conversations_take_changes(Conversations& conversations, const Config& config,
                                             Conversation_Watch& watch) {
    std::vector<Hash> taken;
    const std::string root = conversations_dir(config);
    const std::vector<Hash> peers = folders_to_look_at(watch.notices, root);
    if (peers.empty()) return taken;
    const Conversation_Index index = index_of(conversations);
    for (const Hash& peer : peers) {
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
