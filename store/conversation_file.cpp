#include "store/conversation_file.h"

#include "lxmf/msgpack.h"
#include "store/config.h"
#include "store/display_label.h"
#include "store/file_read.h"
#include "store/file_write.h"
#include "store/make_dirs.h"
#include "store/msgpack_array.h"
#include "store/path.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr std::string_view FILE_NAME = "messages.msgpack";
constexpr std::size_t MESSAGE_MIN_FIELDS = 9;

std::string text_of(Msgpack_Value& value) {
    if (value.kind == Msgpack_Kind::Str) return std::move(value.text_value);
    std::span<const uint8_t> bytes;
    if (value_as_bytes(value, bytes)) return std::string(bytes.begin(), bytes.end());
    return {};
}

uint8_t low_byte_of_int(const Msgpack_Value& value) {
    int64_t n = 0;
    return value_as_int(value, n) ? static_cast<uint8_t>(n & 0xff) : 0;
}

bool message_from_value(Msgpack_Value& element, Stored_Message& m) {
    if (element.kind != Msgpack_Kind::Array || element.array_items.size() < MESSAGE_MIN_FIELDS)
        return false;
    std::vector<Msgpack_Value>& v = element.array_items;
    std::span<const uint8_t> bytes;
    if (value_as_bytes(v[0], bytes) && bytes.size() == MESSAGE_ID_LENGTH)
        std::copy(bytes.begin(), bytes.end(), m.id.begin());
    int64_t n = 0;
    m.direction =
        value_as_int(v[1], n) && n == 1 ? Message_Direction::Outgoing : Message_Direction::Incoming;
    m.title = text_of(v[2]);
    m.content = text_of(v[3]);
    double t = 0;
    if (value_as_f64(v[4], t)) m.timestamp = t;
    m.method = static_cast<Delivery_Method>(low_byte_of_int(v[5]));
    m.verified = v[6].kind == Msgpack_Kind::Bool && v[6].bool_value;
    m.stamped = v[7].kind == Msgpack_Kind::Bool && v[7].bool_value;
    m.hops = low_byte_of_int(v[8]);
    if (v.size() > 9 && value_as_int(v[9], n))
        m.state = static_cast<Message_State>(std::clamp<int64_t>(n, 0, 5));
    if (v.size() > 10 && value_as_bytes(v[10], bytes) && bytes.size() == MESSAGE_ID_LENGTH) {
        std::copy(bytes.begin(), bytes.end(), m.reply_to.begin());
        m.has_reply_to = true;
    }
    return true;
}

// Reads a message element of the form our own writer makes straight from the bytes,
// without building a value tree. Anything else (another type or layout, a short input)
// returns false with the reader untouched, and the general path takes the element.
bool fast_message(Msgpack_Reader& reader, Stored_Message& m) {
    std::span<const uint8_t> in = reader.input;
    std::size_t p = static_cast<std::size_t>(reader.position);
    auto need = [&](std::size_t n) { return in.size() - p >= n; };
    auto small_int = [&](int64_t& out) {
        if (!need(1)) return false;
        uint8_t b = in[p];
        if (b <= 0x7f || b >= 0xe0) {
            out = static_cast<int8_t>(b);
            if (b <= 0x7f) out = b;
            p += 1;
            return true;
        }
        if (b == 0xcc && need(2)) {
            out = in[p + 1];
            p += 2;
            return true;
        }
        if (b == 0xcd && need(3)) {
            out = (in[p + 1] << 8) | in[p + 2];
            p += 3;
            return true;
        }
        return false;
    };
    auto bin8 = [&](std::span<const uint8_t>& out) {
        if (!need(2) || in[p] != 0xc4 || !need(2u + in[p + 1])) return false;
        out = in.subspan(p + 2, in[p + 1]);
        p += 2u + in[p + 1];
        return true;
    };
    auto str = [&](std::string& out) {
        if (!need(1)) return false;
        uint8_t b = in[p];
        std::size_t length, header;
        if (b >= 0xa0 && b <= 0xbf) {
            length = b - 0xa0u, header = 1;
        } else if (b == 0xd9 && need(2)) {
            length = in[p + 1], header = 2;
        } else if (b == 0xda && need(3)) {
            length = static_cast<std::size_t>(in[p + 1] << 8 | in[p + 2]), header = 3;
        } else {
            return false;
        }
        if (!need(header + length)) return false;
        out.assign(reinterpret_cast<const char*>(in.data() + p + header), length);
        p += header + length;
        return true;
    };
    auto boolean = [&](bool& out) {
        if (!need(1) || (in[p] != 0xc2 && in[p] != 0xc3)) return false;
        out = in[p++] == 0xc3;
        return true;
    };
    auto time = [&](double& out) {
        if (need(9) && in[p] == 0xcb) {
            uint64_t bits = 0;
            for (std::size_t i = 1; i <= 8; i++) bits = bits << 8 | in[p + i];
            out = std::bit_cast<double>(bits);
            p += 9;
            return true;
        }
        int64_t n = 0;
        if (!small_int(n)) return false;
        out = static_cast<double>(n);
        return true;
    };

    if (!need(1) || in[p] < 0x99 || in[p] > 0x9b) return false; // 9 to 11 elements
    std::size_t count = in[p] - 0x90u;
    p += 1;
    Stored_Message r;
    std::span<const uint8_t> bytes;
    int64_t n = 0;
    if (!bin8(bytes)) return false;
    if (bytes.size() == MESSAGE_ID_LENGTH) std::copy(bytes.begin(), bytes.end(), r.id.begin());
    if (!small_int(n)) return false;
    r.direction = n == 1 ? Message_Direction::Outgoing : Message_Direction::Incoming;
    if (!str(r.title) || !str(r.content) || !time(r.timestamp)) return false;
    if (!small_int(n)) return false;
    r.method = static_cast<Delivery_Method>(n & 0xff);
    if (!boolean(r.verified) || !boolean(r.stamped) || !small_int(n)) return false;
    r.hops = static_cast<uint8_t>(n & 0xff);
    if (count > 9) {
        if (!small_int(n)) return false;
        r.state = static_cast<Message_State>(std::clamp<int64_t>(n, 0, 5));
    }
    if (count > 10) {
        if (!bin8(bytes)) return false;
        if (bytes.size() == MESSAGE_ID_LENGTH) {
            std::copy(bytes.begin(), bytes.end(), r.reply_to.begin());
            r.has_reply_to = true;
        }
    }
    m = std::move(r);
    reader.position = static_cast<int64_t>(p);
    return true;
}

bool same_message(const Stored_Message& a, const Stored_Message& b) {
    return a.id == b.id && a.direction == b.direction && a.title == b.title &&
           a.content == b.content && a.timestamp == b.timestamp && a.method == b.method &&
           a.verified == b.verified && a.stamped == b.stamped && a.hops == b.hops &&
           a.state == b.state && a.reply_to == b.reply_to && a.has_reply_to == b.has_reply_to;
}

bool id_is_zero(const Digest& id) {
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

struct Digest_Hasher {
    // Every byte counts: stored hashes need not differ in their first bytes.
    std::size_t operator()(const Digest& h) const {
        uint64_t v = 1469598103934665603ull;
        for (uint8_t b : h) v = (v ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(v);
    }
};

// Appends the loaded messages; when the conversation already holds messages (a
// second folder of the same peer), a message it already has is not added again.
void append_messages(Conversation& c, std::vector<Stored_Message>& loaded) {
    if (c.messages.empty()) {
        c.messages = std::move(loaded);
        return;
    }
    std::unordered_set<Digest, Digest_Hasher> ids;
    std::vector<const Stored_Message*> unnamed;
    for (const Stored_Message& m : c.messages) {
        if (id_is_zero(m.id)) {
            unnamed.push_back(&m);
        } else {
            ids.insert(m.id);
        }
    }
    std::vector<Stored_Message> added;
    for (Stored_Message& m : loaded) {
        if (id_is_zero(m.id)) {
            bool dup = std::any_of(unnamed.begin(), unnamed.end(),
                                   [&](const Stored_Message* o) { return same_message(*o, m); });
            if (dup) continue;
        } else if (ids.count(m.id)) {
            continue;
        }
        added.push_back(std::move(m));
    }
    c.messages.reserve(c.messages.size() + added.size());
    for (Stored_Message& m : added) c.messages.push_back(std::move(m));
}

struct Decoded_File {
    std::string name;
    int64_t unread = 0;
    std::string custom_name;
    std::vector<Stored_Message> messages;
};

// Decodes a whole file without touching the collection. False when it is refused.
bool decode_file(const Hash& peer, std::span<const uint8_t> bytes, Decoded_File& out) {
    Msgpack_Reader reader;
    reader_init(reader, bytes);
    bool is_array = false;
    uint64_t count = 0;
    if (msgpack_read_array_start(reader, 0, is_array, count) != Msgpack_Error::None || !is_array)
        return false;
    if (count < 4) return false;

    Msgpack_Value first;
    if (decode_value_depth(reader, 1, first) != Msgpack_Error::None) return false;
    // Legacy layout [anything, name, unread, messages] unless a version is given.
    int64_t version = 0;
    uint64_t name_at = 1, unread_at = 2, messages_at = 3, custom_at = 0;
    int64_t v = 0;
    if (count >= 5 && value_as_int(first, v)) {
        if (v < 1 || v > 3) return false;
        version = v;
        name_at = 2;
        unread_at = 3;
        if (v >= 2 && count >= 6) {
            custom_at = 4;
            messages_at = 5;
        } else {
            messages_at = 4;
        }
    }

    Msgpack_Value value;
    for (uint64_t i = 1; i < count; i++) {
        if (i == messages_at) {
            bool list = false;
            uint64_t n = 0;
            if (msgpack_read_array_start(reader, 1, list, n) != Msgpack_Error::None || !list)
                return false;
            out.messages.reserve(n);
            for (uint64_t k = 0; k < n; k++) {
                Stored_Message m;
                if (fast_message(reader, m)) {
                    out.messages.push_back(std::move(m));
                    continue;
                }
                if (decode_value_depth(reader, 2, value) != Msgpack_Error::None) return false;
                if (message_from_value(value, m)) out.messages.push_back(std::move(m));
            }
            continue;
        }
        if (decode_value_depth(reader, 1, value) != Msgpack_Error::None) return false;
        if (version != 0 && i == 1) {
            std::span<const uint8_t> hash;
            bool sized = value_as_bytes(value, hash) && hash.size() == HASH_LENGTH;
            if (sized && !std::equal(hash.begin(), hash.end(), peer.begin())) return false;
            if (!sized && version >= 2) return false;
        } else if (i == name_at) {
            out.name = text_of(value);
        } else if (i == unread_at) {
            int64_t n = 0;
            out.unread = value_as_int(value, n) ? n : 0;
        } else if (custom_at != 0 && i == custom_at) {
            out.custom_name = text_of(value);
        }
    }
    return true;
}

// Decodes a file and merges it; remembers where it came from for later saves.
bool take_file(Conversations& conversations, const Hash& peer, std::span<const uint8_t> bytes,
               Conversation** taken) {
    Decoded_File file;
    if (!decode_file(peer, bytes, file)) return false;
    // Names are cleaned again: the file may have been edited by someone else.
    std::string name = sanitize_display_label(file.name);
    if (name.empty()) name = hash_hex(peer);
    Conversation& c = conversations_get_or_create(conversations, peer, name);
    c.unread = file.unread;
    if (!file.custom_name.empty()) c.custom_name = sanitize_display_label(file.custom_name);
    append_messages(c, file.messages);
    if (taken) *taken = &c;
    return true;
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

// Removes a folder merged into the lower-case one: only our own file goes, so a
// folder that holds anything else stays.
void remove_merged_folder(const std::string& dir, const std::string& canonical) {
    if (same_inode(dir, canonical)) return;
    unlink(path_join({dir, FILE_NAME}).c_str());
    rmdir(dir.c_str());
}

} // namespace

bool decode_peer_hex(std::string_view text, Hash& out) {
    return hex_to_hash(text, out);
}

bool conversations_decode_file(Conversations& conversations, const Hash& peer,
                               std::span<const uint8_t> bytes) {
    return take_file(conversations, peer, bytes, nullptr);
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
        std::string file_path = path_join({folder, FILE_NAME});
        std::string bytes;
        // An unreadable file is left alone; the save refuses to replace a file it has not read.
        if (file_read_all(file_path, bytes) != File_Read_Status::Ok) continue;
        std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        Conversation* c = nullptr;
        if (!take_file(conversations, peer, view, &c)) {
            // Kept aside, so the next message from this peer does not write over it.
            file_set_aside(file_path);
            continue;
        }
        std::string canonical = path_join({root, hash_hex(peer)});
        if (folder_name == hash_hex(peer) || same_inode(folder, canonical)) {
            c->file_known = true;
        } else {
            c->merged_folders.push_back(folder_name);
        }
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

bool conversations_save_peer(Conversations& conversations, const Config& config, const Hash& peer) {
    int64_t index = conversations_find(conversations, peer);
    if (index < 0) return false;
    Conversation& c = conversations.items[static_cast<std::size_t>(index)];
    std::string root = conversations_dir(config);
    std::string folder = path_join({root, hash_hex(peer)});
    if (!make_dirs(folder)) return false;
    std::string file_path = path_join({folder, FILE_NAME});
    if (!c.file_known) {
        // A file we have not read (unreadable at start, or written by another program
        // since) would lose its history if replaced.
        struct stat st;
        if (lstat(file_path.c_str(), &st) == 0 || errno != ENOENT) return false;
    }
    std::vector<uint8_t> bytes = conversation_encode(c);
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!file_write_atomic(file_path, content, 0644)) return false;
    c.file_known = true;
    for (const std::string& merged : c.merged_folders)
        remove_merged_folder(path_join({root, merged}), folder);
    c.merged_folders.clear();
    return true;
}

bool conversations_save_all(Conversations& conversations, const Config& config) {
    bool ok = true;
    for (std::size_t i = 0; i < conversations.items.size(); i++) {
        Hash peer = conversations.items[i].peer_hash;
        if (!conversations_save_peer(conversations, config, peer)) ok = false;
    }
    return ok;
}
