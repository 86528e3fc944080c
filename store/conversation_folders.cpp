/*
 * Keeps a sorted, duplicate-free set of the peers that have a folder under a root directory, using
 * one nonblocking inotify descriptor and one watch on that root. Binding resets the set and opens
 * the descriptor. Each look drains pending events: a folder made or moved in is added by its name,
 * while a removal, lost events or the root's own removal mark the set stale, and the directory is
 * then listed again. Without a descriptor, a look lists the directory at most once a second.
 * `changes` counts every alteration of `peers`.
 */
#include "store/conversation_folders.h"

#include "store/conversation_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

// IN_ONLYDIR makes adding the watch fail unless the root is a directory.
constexpr uint32_t ROOT_ENTRY_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr int64_t LIST_WITHOUT_NOTICES_NS = 1'000'000'000;

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// An identical listing leaves `changes` alone, so a relist that finds nothing new is not reported
// as a change.
void set_peers(Conversation_Folders& folders, std::vector<Hash> peers) {
    if (peers == folders.peers) return;
    folders.peers = std::move(peers);
    folders.changes++;
}

void list_now(Conversation_Folders& folders) {
    set_peers(folders, conversation_peers_in(folders.root));
    folders.stale = false;
    folders.listed_ns = monotonic_ns();
}

// A folder made or moved in is added by its name; one that went may leave
// another spelling of the same peer behind, so the directory is listed again.
void take_event(Conversation_Folders& folders, const inotify_event& event, const char* name) {
    // An overflow comes with no watch of ours, so it is checked before the watch filter; events
    // were dropped, and only a listing recovers.
    if (event.mask & IN_Q_OVERFLOW) {
        folders.stale = true;
        return;
    }
    if (event.wd != folders.watch) return;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        // After a move the kernel keeps the watch on the moved directory under its new name, so
        // the watch is removed here; on deletion it is already gone.
        if (event.mask & IN_MOVE_SELF) inotify_rm_watch(folders.fd, folders.watch);
        folders.watch = -1;
        folders.stale = true;
        return;
    }
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        folders.stale = true;
        return;
    }
    Hash peer;
    // A name that is not 32 hex digits is ignored. "AB…" and "ab…" decode to one peer, which is
    // inserted once.
    if (event.len == 0 || !decode_peer_hex(name, peer)) return;
    const auto at = std::lower_bound(folders.peers.begin(), folders.peers.end(), peer);
    if (at != folders.peers.end() && *at == peer) return;
    folders.peers.insert(at, peer);
    folders.changes++;
}

void drain(Conversation_Folders& folders) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(folders.fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR) folders.stale = true;
            return;
        }
        // Each event takes the header plus `len` name bytes; a header cut off at the end of the
        // bytes read ends the loop.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::copy_n(buffer + at, sizeof event, reinterpret_cast<char*>(&event));
            const ssize_t name_at = at + static_cast<ssize_t>(sizeof event);
            // The kernel pads the name with NULs up to event.len.
            const bool whole = name_at + static_cast<ssize_t>(event.len) <= n;
            // When a name runs past the bytes read, the event gets an empty name, so it can only
            // mark the set stale and cannot add a peer.
            take_event(folders, event, whole && event.len > 0 ? buffer + name_at : "");
            at = name_at + static_cast<ssize_t>(event.len);
        }
    }
}

void close_notices(Conversation_Folders& folders) {
    if (folders.fd >= 0) close(folders.fd);
    folders.fd = -1;
    folders.watch = -1;
}

} // namespace

Conversation_Folders::Conversation_Folders(Conversation_Folders&& other) noexcept {
    *this = std::move(other);
}

Conversation_Folders& Conversation_Folders::operator=(Conversation_Folders&& other) noexcept {
    if (this == &other) return *this;
    // This object's own descriptor is closed first. The other object is left with -1, so its
    // destructor closes nothing.
    close_notices(*this);
    root = std::move(other.root);
    peers = std::move(other.peers);
    changes = other.changes;
    fd = std::exchange(other.fd, -1);
    watch = std::exchange(other.watch, -1);
    stale = other.stale;
    listed_ns = other.listed_ns;
    return *this;
}

Conversation_Folders::~Conversation_Folders() {
    close_notices(*this);
}

void conversation_folders_bind(Conversation_Folders& folders, const std::string& root) {
    // Rebinding to the same root while notices are open keeps the set and the pending events.
    if (folders.root == root && folders.fd >= 0) return;
    close_notices(folders);
    folders.root = root;
    folders.stale = true;
    set_peers(folders, {});
    // With an empty root there is no descriptor, and every look returns the emptied set.
    if (!root.empty()) folders.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

const std::vector<Hash>& conversation_folders_now(Conversation_Folders& folders) {
    if (folders.root.empty()) return folders.peers;
    if (folders.fd < 0) {
        // No notices to be had: the directory is listed, but not on every look.
        if (folders.stale || monotonic_ns() - folders.listed_ns >= LIST_WITHOUT_NOTICES_NS)
            list_now(folders);
        return folders.peers;
    }
    // Events are drained before a watch is added, so the fresh listing below covers anything they
    // missed.
    drain(folders);
    if (folders.watch < 0) {
        // Watched before it is listed: a folder made after the listing is noticed.
        folders.watch = inotify_add_watch(folders.fd, folders.root.c_str(), ROOT_ENTRY_EVENTS);
        // ENOENT means the directory does not exist yet. Any other failure gives up notices, and
        // later looks fall back to timed listing.
        if (folders.watch < 0 && errno != ENOENT) {
            close_notices(folders);
            list_now(folders);
            return folders.peers;
        }
        folders.stale = true;
    }
    if (!folders.stale) return folders.peers;
    if (folders.watch < 0) {
        // No conversations directory yet: no folders, and it is looked for again next time.
        set_peers(folders, {});
        return folders.peers;
    }
    list_now(folders);
    return folders.peers;
}
