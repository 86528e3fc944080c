/*
 * Decodes a conversation file, a msgpack array, into Conversation_File_Contents.
 * conversation_file_decode uses the first element and the element count to tell the legacy layout
 * from a versioned one, and in versioned files it checks the peer hash. Messages are read one
 * element at a time. fast_message reads our own writer's layout straight from the bytes, and any
 * element it turns down is decoded into a value tree and mapped by message_from_value. Elements
 * that decode but are not messages, and bytes left over at the end, mark the result damaged
 * without refusing it.
 */
#include "store/conversation_decode.h"

#include "lxmf/msgpack.h"
#include "store/msgpack_array.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::size_t MESSAGE_MIN_FIELDS = 9;

// Moves the string out of value, leaving it emptied; binary is copied as raw bytes, and any other
// kind gives an empty string.
std::string text_of(Msgpack_Value& value) {
    if (value.kind == Msgpack_Kind::Str) return std::move(value.text_value);
    std::span<const uint8_t> bytes;
    if (value_as_bytes(value, bytes)) return std::string(bytes.begin(), bytes.end());
    return {};
}

// Keeps the low eight bits, so 300 gives 44; a value that is not an integer gives 0.
uint8_t low_byte_of_int(const Msgpack_Value& value) {
    int64_t n = 0;
    return value_as_int(value, n) ? static_cast<uint8_t>(n & 0xff) : 0;
}

bool message_from_value(Msgpack_Value& element, Stored_Message& m) {
    // Fewer than nine fields refuse the element; fields after the eleventh are ignored.
    if (element.kind != Msgpack_Kind::Array || element.array_items.size() < MESSAGE_MIN_FIELDS)
        return false;
    std::vector<Msgpack_Value>& v = element.array_items;
    std::span<const uint8_t> bytes;
    if (value_as_bytes(v[0], bytes) && bytes.size() == MESSAGE_ID_LENGTH)
        std::copy(bytes.begin(), bytes.end(), m.id.begin());
    int64_t n = 0;
    // Only 1 means outgoing; 0, any other number or a non-integer reads as incoming.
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
    // The writer stores an empty binary when there is no reply; that fails the length check and
    // leaves has_reply_to false.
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
        // Positive fixint (0x00 to 0x7f) or negative fixint (0xe0 to 0xff); the cast to int8_t
        // turns 0xff into -1.
        if (b <= 0x7f || b >= 0xe0) {
            out = static_cast<int8_t>(b);
            if (b <= 0x7f) out = b;
            p += 1;
            return true;
        }
        // The uint8 and big-endian uint16 forms; wider integers are left to the general path.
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
        // bin8 has one length byte after 0xc4, and the whole payload must lie inside the input.
        if (!need(2) || in[p] != 0xc4 || !need(2u + in[p + 1])) return false;
        out = in.subspan(p + 2, in[p + 1]);
        p += 2u + in[p + 1];
        return true;
    };
    auto str = [&](std::string& out) {
        if (!need(1)) return false;
        uint8_t b = in[p];
        std::size_t length, header;
        // fixstr carries its length in the low five bits, while str8 and str16 carry it in one or
        // two big-endian bytes after the marker.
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
        // A float64 is eight big-endian bytes after 0xcb; an integer timestamp is also accepted
        // and widened to double.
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
    // For example 0x9b gives 11, so count says how many of the optional state and reply fields
    // follow.
    std::size_t count = in[p] - 0x90u;
    p += 1;
    // Fields fill a local record, so m and reader.position change only once the whole element has
    // been read.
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

} // namespace

bool conversation_file_decode(const Hash& peer, std::span<const uint8_t> bytes,
                              Conversation_File_Contents& out) {
    out = Conversation_File_Contents{};
    Msgpack_Reader reader;
    uint64_t count = 0;
    // A top-level array of fewer than four elements is refused.
    if (!msgpack_own_file_start(reader, bytes, count) || count < 4) return false;

    Msgpack_Value first;
    if (decode_value_depth(reader, 1, first) != Msgpack_Error::None) return false;
    // Legacy layout [anything, name, unread, messages] unless a version is given.
    int64_t version = 0;
    uint64_t name_at = 1, unread_at = 2, messages_at = 3, custom_at = 0;
    int64_t v = 0;
    // An integer first element with at least five elements marks a versioned file: [version, peer
    // hash, name, unread, messages], or from version 2 with six elements a custom name before the
    // messages. Versions outside 1 to 3 are refused.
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
            // A message element takes at least 10 bytes.
            out.messages.reserve(msgpack_room_for(reader, n, 10));
            for (uint64_t k = 0; k < n; k++) {
                Stored_Message m;
                if (fast_message(reader, m)) {
                    out.messages.push_back(std::move(m));
                    continue;
                }
                // The general path consumes the element even when it is not a message, so the
                // reader stays aligned and the file is only marked damaged.
                if (decode_value_depth(reader, 2, value) != Msgpack_Error::None) return false;
                if (message_from_value(value, m)) {
                    out.messages.push_back(std::move(m));
                } else {
                    out.damaged = true;
                }
            }
            continue;
        }
        if (decode_value_depth(reader, 1, value) != Msgpack_Error::None) return false;
        // A hash of the right size must equal peer; a missing or wrongly sized one is tolerated
        // only in a version 1 file.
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
    // Bytes left after the last element read were not taken, so the file is marked damaged but
    // still accepted.
    if (static_cast<uint64_t>(reader.position) != bytes.size()) out.damaged = true;
    return true;
}

