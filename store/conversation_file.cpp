#include "store/conversation_file.h"

#include "lxmf/msgpack.h"
#include "store/config.h"
#include "store/conversation_decode.h"
#include "store/conversation_merge.h"
#include "store/dir_lock.h"
#include "store/display_label.h"
#include "store/file_read.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/path.h"
#include "store/send_claim.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view FILE_NAME = "messages.msgpack";

std::span<const uint8_t> byte_view(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// The messages of a file were all had by the time it was written.
void stamp_received(Conversation_File_Contents& file, const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    const double written =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    for (Stored_Message& m : file.messages) m.received = written;
}

// The file a send to the peer holds its claim by: outside the conversation's
// folder, which holds its file alone.
std::string send_claim_path(const Config& config, const Hash& peer) {
    return path_join({config.data_dir, "sending", hash_hex(peer)});
}

// A message read as sending with no program sending it (its program ended
// first, by a quit or a kill) will never be finished: it failed. Read under
// the folder's lock, so a send that ends meanwhile has either written its
// outcome or still holds its claim. True when any changed.
bool fail_unclaimed_sends(Conversation& c, const Config& config) {
    auto sending = [](const Stored_Message& m) { return m.state == Message_State::Sending; };
    if (std::none_of(c.messages.begin(), c.messages.end(), sending) ||
        send_claimed(send_claim_path(config, c.peer_hash)))
        return false;
    for (Stored_Message& m : c.messages)
        if (sending(m)) m.state = Message_State::Failed;
    c.unsaved = true;
    return true;
}

// Decodes a file and merges it into the peer's conversation (a first folder, or
// a second one of the same peer spelled in upper case).
Conversation* take_file(Conversations& conversations, const Hash& peer,
                        Conversation_File_Contents& file) {
    // Names are cleaned again: the file may have been edited by someone else.
    std::string name = sanitize_display_label(file.name);
    if (name.empty()) name = hash_hex(peer);
    Conversation& c = conversations_get_or_create(conversations, peer, name);
    c.unread = file.unread;
    if (!file.custom_name.empty()) c.custom_name = sanitize_display_label(file.custom_name);
    conversation_merge_messages(c, file.messages);
    return &c;
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Takes in what another process wrote to the file since this run last read or
// wrote it. The unread count and the custom name are merged against what the
// file held then: a change made on either side survives.
void merge_newer_file(Conversation& c, Conversation_File_Contents& file) {
    conversation_merge_messages(c, file.messages);
    int64_t unread = saturating_add(c.unread, saturating_add(file.unread, -c.synced_unread));
    int64_t not_read = 0;
    for (const Stored_Message& m : c.messages)
        if (m.direction == Message_Direction::Incoming && m.state != Message_State::Read)
            not_read++;
    c.unread = std::clamp<int64_t>(unread, 0, not_read);
    if (c.custom_name == c.synced_custom_name)
        c.custom_name = sanitize_display_label(file.custom_name);
}

bool same_inode(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A folder of the conversations directory itself: a symbolic link is not one, so
// loading never reads, and merging never removes, files somewhere else.
bool is_real_dir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Removes a folder merged into the lower-case one: only our own file goes, so a
// folder that holds anything else stays.
void remove_merged_folder(const std::string& dir, const std::string& canonical) {
    if (same_inode(dir, canonical)) return;
    unlink(path_join({dir, FILE_NAME}).c_str());
    rmdir(dir.c_str());
}

// Before the file at `path` is replaced: whatever stands there that this run
// has not seen is merged into the conversation, or kept aside when it was read
// and found damaged. False when the file must stay: it could not be read (it
// may be whole, and is tried again on the next save) or not be kept.
bool merge_before_write(Conversation& c, const Hash& peer, const Config& config,
                        const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (file_stamp_equal(file_stamp_of(path), c.file_stamp)) return true;
    std::string bytes;
    errno = 0;
    switch (file_read_all(path, bytes)) {
    case File_Read_Status::Missing: return true;
    case File_Read_Status::Failed:
    case File_Read_Status::Too_Large: return false;
    case File_Read_Status::Ok: break;
    }
    Conversation_File_Contents file;
    if (!conversation_file_decode(peer, byte_view(bytes), file)) return file_set_aside(path);
    if (file.damaged && !file_keep_copy(path, bytes)) return false;
    stamp_received(file, path);
    merge_newer_file(c, file);
    fail_unclaimed_sends(c, config);
    return true;
}

} // namespace

bool decode_peer_hex(std::string_view text, Hash& out) {
    return hex_to_hash(text, out);
}

std::vector<Hash> conversation_peers_in(const std::string& conversations_root,
                                        bool as_named_here) {
    std::vector<Hash> peers;
    DIR* dir = opendir(conversations_root.c_str());
    if (!dir) return peers;
    while (const struct dirent* entry = readdir(dir)) {
        Hash peer;
        if (decode_peer_hex(entry->d_name, peer) &&
            (!as_named_here || hash_hex(peer) == entry->d_name))
            peers.push_back(peer);
    }
    closedir(dir);
    std::sort(peers.begin(), peers.end());
    peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
    return peers;
}

bool conversations_decode_file(Conversations& conversations, const Hash& peer,
                               std::span<const uint8_t> bytes) {
    Conversation_File_Contents file;
    if (!conversation_file_decode(peer, bytes, file)) return false;
    take_file(conversations, peer, file);
    return true;
}

bool conversations_load(Conversations& conversations, const Config& config) {
    std::string root = conversations_dir(config);
    DIR* dir = opendir(root.c_str());
    if (!dir) return errno == ENOENT;
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);

    for (const std::string& folder_name : names) {
        Hash peer;
        if (!decode_peer_hex(folder_name, peer)) continue;
        std::string folder = path_join({root, folder_name});
        if (!is_real_dir(folder)) continue;
        Dir_Lock lock;
        dir_lock_take(lock, folder);
        std::string file_path = path_join({folder, FILE_NAME});
        std::string bytes;
        // An unreadable file is left alone, and no save writes over it until
        // it can be read and merged.
        errno = 0;
        const File_Read_Status read = file_read_all(file_path, bytes);
        if (read == File_Read_Status::Failed || read == File_Read_Status::Too_Large)
            conversations.unreadable_files.push_back(file_path + ": " + file_error_text(errno));
        if (read != File_Read_Status::Ok) continue;
        Conversation_File_Contents file;
        if (!conversation_file_decode(peer, byte_view(bytes), file)) {
            // Kept aside, so the next message from this peer does not write over it.
            file_set_aside(file_path);
            continue;
        }
        // What was not taken is kept in a copy before the next save rewrites the
        // file; when no copy can be made, the save keeps trying.
        bool kept = !file.damaged || file_keep_copy(file_path, bytes);
        stamp_received(file, file_path);
        int64_t unread = file.unread;
        std::string custom_name = sanitize_display_label(file.custom_name);
        Conversation* c = take_file(conversations, peer, file);
        std::string canonical = path_join({root, hash_hex(peer)});
        if (folder_name == hash_hex(peer) || same_inode(folder, canonical)) {
            // Stamped after the copy: a second link changes the file's ctime.
            if (kept) c->file_stamp = file_stamp_of(file_path);
            c->synced_unread = unread;
            c->synced_custom_name = std::move(custom_name);
            // In step with its file, unless another spelling was merged in or
            // the file was read only in part (it is then written whole once).
            c->unsaved = !c->merged_folders.empty() || file.damaged;
        } else {
            c->merged_folders.push_back(folder_name);
            c->unsaved = true;
        }
        fail_unclaimed_sends(*c, config);
    }
    return true;
}

std::vector<uint8_t> conversation_encode(const Conversation& c) {
    Msgpack_Writer w;
    writer_init(w);
    std::size_t estimate = 64 + c.name.size() + c.custom_name.size();
    for (const Stored_Message& m : c.messages) estimate += 112 + m.title.size() + m.content.size();
    w.bytes.reserve(estimate);
    write_array_header(w, 6);
    write_int(w, CONVERSATION_FORMAT_VERSION);
    write_bin(w, c.peer_hash);
    write_str(w, c.name);
    write_int(w, c.unread);
    write_str(w, c.custom_name);
    write_array_header(w, static_cast<uint32_t>(c.messages.size()));
    for (const Stored_Message& m : c.messages) {
        write_array_header(w, 11);
        write_bin(w, m.id);
        write_int(w, m.direction == Message_Direction::Incoming ? 0 : 1);
        write_str(w, m.title);
        write_str(w, m.content);
        write_f64(w, m.timestamp);
        write_int(w, m.method);
        write_bool(w, m.verified);
        write_bool(w, m.stamped);
        write_int(w, m.hops);
        write_int(w, static_cast<int64_t>(m.state));
        if (m.has_reply_to) {
            write_bin(w, m.reply_to);
        } else {
            write_bin(w, std::span<const uint8_t>());
        }
    }
    std::vector<uint8_t> bytes = std::move(w.bytes);
    writer_destroy(w);
    return bytes;
}

namespace {

bool save_failed(Conversation& c) {
    c.save_error = errno != 0 ? errno : EIO;
    return false;
}

} // namespace

bool conversations_save_peer(Conversations& conversations, const Config& config, const Hash& peer) {
    int64_t index = conversations_find(conversations, peer);
    if (index < 0) return false;
    Conversation& c = conversations.items[static_cast<std::size_t>(index)];
    errno = 0;
    std::string root = conversations_dir(config);
    std::string folder = path_join({root, hash_hex(peer)});
    // A link in the folder's place was passed over by loading: it is replaced
    // by a folder of our own, as a link at the file would be, so nothing is
    // written where it leads.
    if (is_link(folder) && unlink(folder.c_str()) != 0 && errno != ENOENT) return save_failed(c);
    // The user's messages: readable by the user alone.
    if (!make_dirs(folder, 0700)) return save_failed(c);
    // Another process on the same data directory waits while we merge and write.
    Dir_Lock lock;
    dir_lock_take(lock, folder);
    std::string file_path = path_join({folder, FILE_NAME});
    if (!merge_before_write(c, peer, config, file_path)) return save_failed(c);
    std::vector<uint8_t> bytes = conversation_encode(c);
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!file_write_atomic(file_path, content, 0600)) return save_failed(c);
    c.file_stamp = file_stamp_of(file_path);
    c.synced_unread = c.unread;
    c.synced_custom_name = c.custom_name;
    for (const std::string& merged : c.merged_folders)
        remove_merged_folder(path_join({root, merged}), folder);
    c.merged_folders.clear();
    c.unsaved = false;
    c.save_error = 0;
    return true;
}

bool conversation_send_claim(Send_Claim& claim, const Config& config, const Hash& peer) {
    return make_dirs(path_join({config.data_dir, "sending"}), 0700) &&
           send_claim_take(claim, send_claim_path(config, peer));
}

bool conversations_save_all(Conversations& conversations, const Config& config) {
    bool ok = true;
    for (std::size_t i = 0; i < conversations.items.size(); i++) {
        Hash peer = conversations.items[i].peer_hash;
        if (!conversations_save_peer(conversations, config, peer)) ok = false;
    }
    return ok;
}

bool conversations_save_unsaved(Conversations& conversations, const Config& config) {
    bool ok = true;
    for (std::size_t i = 0; i < conversations.items.size(); i++) {
        if (!conversations.items[i].unsaved) continue;
        Hash peer = conversations.items[i].peer_hash;
        if (!conversations_save_peer(conversations, config, peer)) ok = false;
    }
    return ok;
}

std::string conversation_file_path(const Config& config, const Hash& peer) {
    return conversation_file_path_in(conversations_dir(config), peer);
}

std::string conversation_file_path_in(std::string_view conversations_root, const Hash& peer) {
    // The root is already normal and the names added hold no "/", "." or
    // "..": joining them needs no normalising.
    std::string path;
    path.reserve(conversations_root.size() + 2 + 2 * HASH_LENGTH + FILE_NAME.size());
    path.append(conversations_root).append("/").append(hash_hex(peer)).append("/").append(FILE_NAME);
    return path;
}

File_Take conversations_take_peer_file(Conversations& conversations, const Config& config,
                                       const Hash& peer) {
    const std::string folder = path_join({conversations_dir(config), hash_hex(peer)});
    if (!is_real_dir(folder)) return File_Take::Unchanged;
    const std::string file_path = path_join({folder, FILE_NAME});
    // A writer replaces the file under this lock: the stamp taken here is
    // that of the bytes read, so a later change is never taken for this one.
    Dir_Lock lock;
    dir_lock_take(lock, folder);
    const File_Stamp stamp = file_stamp_of(file_path);
    if (!stamp.valid) return File_Take::Unchanged;
    const int64_t index = conversations_find(conversations, peer);
    if (index >= 0 &&
        file_stamp_equal(stamp, conversations.items[static_cast<std::size_t>(index)].file_stamp))
        return File_Take::Unchanged;
    std::string bytes;
    if (file_read_all(file_path, bytes) != File_Read_Status::Ok) return File_Take::Refused;
    Conversation_File_Contents file;
    // A file read only in part is left to the next save, which keeps a copy.
    if (!conversation_file_decode(peer, byte_view(bytes), file) || file.damaged)
        return File_Take::Refused;
    stamp_received(file, file_path);
    const int64_t unread = file.unread;
    std::string custom_name = sanitize_display_label(file.custom_name);
    Conversation* c = nullptr;
    if (index < 0) {
        c = take_file(conversations, peer, file);
        c->unsaved = false;
    } else {
        c = &conversations.items[static_cast<std::size_t>(index)];
        merge_newer_file(*c, file);
    }
    fail_unclaimed_sends(*c, config);
    c->file_stamp = stamp;
    c->synced_unread = unread;
    c->synced_custom_name = std::move(custom_name);
    return File_Take::Taken;
}
