/*
 * Decodes MessagePack input into Msgpack_Value trees. decode_value_depth reads one type byte and
 * dispatches on it. Containers recurse into decode_array and decode_map_n, whose elements are
 * decoded at depth + 1. Every byte is taken through reader_take, which checks what remains and
 * advances the position. Before anything is read or reserved, str and bin lengths are checked
 * against limits.max_bytes and container counts against limits.max_items. Type bytes 0xc1, 0xc7 to
 * 0xca and 0xd4 to 0xd8 (ext types and float32) give Unsupported_Type.
 */
#include "lxmf/msgpack.h"

#include <algorithm>
#include <bit>

namespace {

uint64_t remaining(const Msgpack_Reader& reader) {
    // reader_take advances the position only by at most what remains, so this subtraction cannot
    // go below zero.
    return reader.input.size() - static_cast<uint64_t>(reader.position);
}

Msgpack_Error read_be(Msgpack_Reader& reader, uint64_t width, uint64_t& out) {
    out = 0;
    std::span<const uint8_t> bytes;
    Msgpack_Error err = reader_take(reader, width, bytes);
    if (err != Msgpack_Error::None) return err;
    // Big-endian order: the bytes 0x01 0x02 give 0x0102, which is 258. A width of up to 8 bytes
    // fits the result.
    for (uint8_t b : bytes) out = (out << 8) | b;
    return Msgpack_Error::None;
}

// The bytes of a bin or str body, within the size limit; `out` is cleared first.
Msgpack_Error take_payload(Msgpack_Reader& reader, uint64_t length, Msgpack_Value& out,
                           std::span<const uint8_t>& bytes) {
    value_destroy(out);
    // An oversized length fails before any byte is taken or copied.
    if (length > reader.limits.max_bytes) return Msgpack_Error::Too_Large;
    return reader_take(reader, length, bytes);
}

Msgpack_Error fail(Msgpack_Value& out, Msgpack_Error err) {
    value_destroy(out);
    return err;
}

Msgpack_Error decode_uint(Msgpack_Reader& reader, uint64_t width, Msgpack_Value& out) {
    out.kind = Msgpack_Kind::Uint;
    return read_be(reader, width, out.uint_value);
}

// Sign-extends a two's complement number of `width` bytes.
Msgpack_Error decode_int(Msgpack_Reader& reader, uint64_t width, Msgpack_Value& out) {
    out.kind = Msgpack_Kind::Int;
    uint64_t bits = 0;
    Msgpack_Error err = read_be(reader, width, bits);
    if (err != Msgpack_Error::None) return err;
    // Example: width 1 with byte 0xff gives a shift of 56. 0xff << 56 is negative as int64, and
    // the arithmetic right shift yields -1. Width 8 shifts by 0.
    unsigned shift = static_cast<unsigned>(64 - 8 * width);
    out.int_value = static_cast<int64_t>(bits << shift) >> shift;
    return Msgpack_Error::None;
}

Msgpack_Error decode_sized(Msgpack_Reader& reader, uint64_t width, bool str, Msgpack_Value& out) {
    uint64_t length = 0;
    Msgpack_Error err = read_be(reader, width, length);
    if (err != Msgpack_Error::None) return err;
    return str ? decode_str(reader, length, out) : decode_bin(reader, length, out);
}

Msgpack_Error decode_container(Msgpack_Reader& reader, uint64_t width, bool map, int64_t depth,
                               Msgpack_Value& out) {
    uint64_t count = 0;
    Msgpack_Error err = read_be(reader, width, count);
    if (err != Msgpack_Error::None) return err;
    return map ? decode_map_n(reader, count, depth, out) : decode_array(reader, count, depth, out);
}

} // namespace

void reader_init(Msgpack_Reader& reader, std::span<const uint8_t> bytes, Msgpack_Limits limits) {
    reader.input = bytes;
    reader.position = 0;
    reader.limits = limits;
}

Msgpack_Error reader_take(Msgpack_Reader& reader, uint64_t n, std::span<const uint8_t>& out) {
    out = {};
    // `n` is compared with what remains rather than added to the position, so a huge length from
    // the input cannot wrap around.
    if (n > remaining(reader)) return Msgpack_Error::Unexpected_End;
    out = reader.input.subspan(static_cast<std::size_t>(reader.position), n);
    reader.position += static_cast<int64_t>(n);
    return Msgpack_Error::None;
}

Msgpack_Error read_u8(Msgpack_Reader& reader, uint64_t& out) {
    return read_be(reader, 1, out);
}
Msgpack_Error read_u16(Msgpack_Reader& reader, uint64_t& out) {
    return read_be(reader, 2, out);
}
Msgpack_Error read_u32(Msgpack_Reader& reader, uint64_t& out) {
    return read_be(reader, 4, out);
}
Msgpack_Error read_u64(Msgpack_Reader& reader, uint64_t& out) {
    return read_be(reader, 8, out);
}

Msgpack_Error decode_value(Msgpack_Reader& reader, Msgpack_Value& out) {
    return decode_value_depth(reader, 0, out);
}

Msgpack_Error decode_value_depth(Msgpack_Reader& reader, int64_t depth, Msgpack_Value& out) {
    // `out` is cleared first, so failures before any decoding leave it Nil.
    value_destroy(out);
    // The top value is at depth 0, so values nested more than 32 containers deep fail with
    // Too_Deep.
    if (depth > MSGPACK_MAX_DEPTH) return Msgpack_Error::Too_Deep;
    uint64_t type = 0;
    // Any failure to read the type byte is reported as Unexpected_End.
    if (read_u8(reader, type) != Msgpack_Error::None) return Msgpack_Error::Unexpected_End;

    Msgpack_Error err = Msgpack_Error::None;
    // Positive fixints 0x00 to 0x7f decode as Uint. Negative fixints decode as Int, from 0xe0
    // giving -32 to 0xff giving -1.
    if (type <= 0x7f) {
        out.kind = Msgpack_Kind::Uint;
        out.uint_value = type;
    } else if (type <= 0x8f) {
        err = decode_map_n(reader, type - 0x80, depth, out);
    } else if (type <= 0x9f) {
        err = decode_array(reader, type - 0x90, depth, out);
    } else if (type <= 0xbf) {
        // Fixstr: the low five bits are the length, so 0xa3 is a three-byte string.
        err = decode_str(reader, type - 0xa0, out);
    } else if (type >= 0xe0) {
        out.kind = Msgpack_Kind::Int;
        out.int_value = static_cast<int64_t>(type) - 256;
    } else {
        switch (type) {
        // Nil leaves `out` as the cleared default.
        case 0xc0: break;
        case 0xc2:
        case 0xc3:
            out.kind = Msgpack_Kind::Bool;
            out.bool_value = type == 0xc3;
            break;
        case 0xc4: err = decode_sized(reader, 1, false, out); break;
        case 0xc5: err = decode_sized(reader, 2, false, out); break;
        case 0xc6: err = decode_sized(reader, 4, false, out); break;
        case 0xcb: {
            uint64_t bits = 0;
            err = read_u64(reader, bits);
            if (err == Msgpack_Error::None) {
                out.kind = Msgpack_Kind::F64;
                // The eight bytes are reinterpreted as an IEEE double, so NaN and the infinities
                // come through unchanged.
                out.f64_value = std::bit_cast<double>(bits);
            }
            break;
        }
        case 0xcc: err = decode_uint(reader, 1, out); break;
        case 0xcd: err = decode_uint(reader, 2, out); break;
        case 0xce: err = decode_uint(reader, 4, out); break;
        case 0xcf: err = decode_uint(reader, 8, out); break;
        case 0xd0: err = decode_int(reader, 1, out); break;
        case 0xd1: err = decode_int(reader, 2, out); break;
        case 0xd2: err = decode_int(reader, 4, out); break;
        case 0xd3: err = decode_int(reader, 8, out); break;
        case 0xd9: err = decode_sized(reader, 1, true, out); break;
        case 0xda: err = decode_sized(reader, 2, true, out); break;
        case 0xdb: err = decode_sized(reader, 4, true, out); break;
        case 0xdc: err = decode_container(reader, 2, false, depth, out); break;
        case 0xdd: err = decode_container(reader, 4, false, depth, out); break;
        case 0xde: err = decode_container(reader, 2, true, depth, out); break;
        case 0xdf: err = decode_container(reader, 4, true, depth, out); break;
        default: err = Msgpack_Error::Unsupported_Type; break;
        }
    }
    // fail clears any partly built value, so on error `out` is Nil.
    if (err != Msgpack_Error::None) return fail(out, err);
    return Msgpack_Error::None;
}

Msgpack_Error decode_bin(Msgpack_Reader& reader, uint64_t length, Msgpack_Value& out) {
    std::span<const uint8_t> bytes;
    Msgpack_Error err = take_payload(reader, length, out, bytes);
    if (err != Msgpack_Error::None) return err;
    out.kind = Msgpack_Kind::Bin;
    out.bin_value.assign(bytes.begin(), bytes.end());
    return Msgpack_Error::None;
}

Msgpack_Error decode_str(Msgpack_Reader& reader, uint64_t length, Msgpack_Value& out) {
    std::span<const uint8_t> bytes;
    Msgpack_Error err = take_payload(reader, length, out, bytes);
    if (err != Msgpack_Error::None) return err;
    out.kind = Msgpack_Kind::Str;
    out.text_value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Msgpack_Error::None;
}

// Every element takes at least one byte of input and every pair two, so a list
// never reserves more than the rest of the input could fill.
Msgpack_Error decode_array(Msgpack_Reader& reader, uint64_t count, int64_t depth,
                           Msgpack_Value& out) {
    value_destroy(out);
    // The count is checked before any memory is reserved.
    if (count > reader.limits.max_items) return Msgpack_Error::Too_Large;
    std::vector<Msgpack_Value> items;
    items.reserve(std::min(count, remaining(reader)));
    for (uint64_t i = 0; i < count; i++) {
        Msgpack_Value item;
        Msgpack_Error err = decode_value_depth(reader, depth + 1, item);
        // On an element failure the items built so far are discarded, and `out` stays Nil because
        // it was cleared above.
        if (err != Msgpack_Error::None) return err;
        items.push_back(std::move(item));
    }
    out.kind = Msgpack_Kind::Array;
    out.array_items = std::move(items);
    return Msgpack_Error::None;
}

Msgpack_Error decode_map_n(Msgpack_Reader& reader, uint64_t count, int64_t depth,
                           Msgpack_Value& out) {
    value_destroy(out);
    if (count > reader.limits.max_items) return Msgpack_Error::Too_Large;
    std::vector<Msgpack_Pair> pairs;
    pairs.reserve(std::min(count, remaining(reader) / 2));
    for (uint64_t i = 0; i < count; i++) {
        Msgpack_Pair pair;
        // Keys are decoded like any value, so a key may be of any kind, containers included, at
        // the same depth as its value.
        Msgpack_Error err = decode_value_depth(reader, depth + 1, pair.key);
        if (err != Msgpack_Error::None) return err;
        err = decode_value_depth(reader, depth + 1, pair.value);
        if (err != Msgpack_Error::None) return err;
        pairs.push_back(std::move(pair));
    }
    out.kind = Msgpack_Kind::Map;
    out.map_pairs = std::move(pairs);
    return Msgpack_Error::None;
}
