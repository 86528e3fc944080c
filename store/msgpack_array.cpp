/*
 * Lets a caller walk a top-level msgpack array one element at a time. msgpack_read_array_start
 * consumes only the array header and leaves the reader at the first element. Any other value is
 * decoded in full through msgpack_skip_value, so its errors still surface. msgpack_own_file_start
 * sets up the reader with the own-file limits first, and msgpack_room_for caps a reservation by
 * the bytes left.
 */
#include "store/msgpack_array.h"

#include <algorithm>

Msgpack_Error msgpack_read_array_start(Msgpack_Reader& reader, int64_t depth, bool& is_array,
                                       uint64_t& count) {
    is_array = false;
    count = 0;
    if (depth > MSGPACK_MAX_DEPTH) return Msgpack_Error::Too_Deep;
    uint64_t position = static_cast<uint64_t>(reader.position);
    if (position >= reader.input.size()) return Msgpack_Error::Unexpected_End;
    uint8_t type = reader.input[position];
    // Bytes 0x90 to 0x9f are arrays that hold their count in the low four bits (0x93 holds three
    // elements), while 0xdc and 0xdd put a 16-bit or 32-bit count after the type byte.
    if (type < 0x90 || (type > 0x9f && type != 0xdc && type != 0xdd))
        return msgpack_skip_value(reader, depth);
    uint64_t byte = 0;
    read_u8(reader, byte);
    Msgpack_Error err = Msgpack_Error::None;
    if (type == 0xdc) {
        err = read_u16(reader, count);
    } else if (type == 0xdd) {
        err = read_u32(reader, count);
    } else {
        count = type - 0x90u;
    }
    if (err != Msgpack_Error::None) return err;
    // The declared count is checked before any element is read, so a huge header fails here and
    // not while elements are being walked.
    if (count > reader.limits.max_items) return Msgpack_Error::Too_Large;
    is_array = true;
    return Msgpack_Error::None;
}

Msgpack_Error msgpack_skip_value(Msgpack_Reader& reader, int64_t depth) {
    Msgpack_Value value;
    return decode_value_depth(reader, depth, value);
}

bool msgpack_own_file_start(Msgpack_Reader& reader, std::span<const uint8_t> bytes,
                            uint64_t& count) {
    reader_init(reader, bytes, MSGPACK_OWN_FILE_LIMITS);
    bool is_array = false;
    return msgpack_read_array_start(reader, 0, is_array, count) == Msgpack_Error::None &&
           is_array;
}

// Each element takes at least min_bytes, so with 100 bytes left and min_bytes 8 at most 12 fit,
// whatever count the header claims.
uint64_t msgpack_room_for(const Msgpack_Reader& reader, uint64_t count, uint64_t min_bytes) {
    uint64_t left = reader.input.size() - static_cast<uint64_t>(reader.position);
    return std::min(count, left / min_bytes);
}
