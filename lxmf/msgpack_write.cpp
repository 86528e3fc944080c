/*
 * Serializes values into MessagePack bytes held in a growable buffer inside Msgpack_Writer.
 * Callers run writer_init, append with the write_* calls, read the result through writer_bytes,
 * and release the buffer with writer_destroy. Each scalar writer picks the shortest MessagePack
 * form its value fits. write_value walks a Msgpack_Value tree recursively, writing each
 * container's header with its element count before the elements. Multi-byte lengths and numbers
 * all go through put_be, so every field is big-endian.
 */
#include "lxmf/msgpack.h"

#include <bit>
#include <cstring>

namespace {

void put_byte(Msgpack_Writer& writer, uint8_t b) {
    writer.bytes.push_back(b);
}

// Appends the low `width` bytes of n, most significant first.
void put_be(Msgpack_Writer& writer, uint64_t n, int width) {
    // Bits above the width are dropped: with width 2 and n = 0x1234 the bytes are 0x12 then 0x34.
    for (int i = width - 1; i >= 0; i--) put_byte(writer, static_cast<uint8_t>(n >> (8 * i)));
}

void put_bytes(Msgpack_Writer& writer, std::span<const uint8_t> bytes) {
    writer.bytes.insert(writer.bytes.end(), bytes.begin(), bytes.end());
}

} // namespace

void writer_init(Msgpack_Writer& writer) {
    writer.bytes.clear();
    // Only capacity is reserved; the buffer starts empty, so a reused writer begins a new
    // document.
    writer.bytes.reserve(64);
}

void writer_destroy(Msgpack_Writer& writer) {
    // Swapping with an empty vector gives the capacity back, which clear alone would keep.
    std::vector<uint8_t>().swap(writer.bytes);
}

std::span<const uint8_t> writer_bytes(const Msgpack_Writer& writer) {
    return writer.bytes;
}

void write_nil(Msgpack_Writer& writer) {
    put_byte(writer, 0xc0);
}

void write_bool(Msgpack_Writer& writer, bool value) {
    put_byte(writer, value ? 0xc3 : 0xc2);
}

void write_uint(Msgpack_Writer& writer, uint64_t value) {
    // Below 128 the byte is the value itself (positive fixint); 200 becomes 0xcc 0xc8 and 300
    // becomes 0xcd 0x01 0x2c.
    if (value < 128) {
        put_byte(writer, static_cast<uint8_t>(value));
    } else if (value < 256) {
        put_byte(writer, 0xcc);
        put_be(writer, value, 1);
    } else if (value < 65536) {
        put_byte(writer, 0xcd);
        put_be(writer, value, 2);
    } else if (value < 4294967296ULL) {
        put_byte(writer, 0xce);
        put_be(writer, value, 4);
    } else {
        put_byte(writer, 0xcf);
        put_be(writer, value, 8);
    }
}

void write_int(Msgpack_Writer& writer, int64_t value) {
    // Non-negative values take the unsigned forms, so 5 written as int or as uint gives the same
    // byte.
    if (value >= 0) return write_uint(writer, static_cast<uint64_t>(value));
    uint64_t bits = static_cast<uint64_t>(value);
    if (value >= -32) {
        // From -32 to -1 the low byte of the two's complement is the whole encoding (negative
        // fixint), so -1 becomes 0xff.
        put_byte(writer, static_cast<uint8_t>(bits));
    } else if (value >= -128) {
        put_byte(writer, 0xd0);
        // put_be keeps the low bytes of the two's complement, so -100 becomes 0xd0 0x9c.
        put_be(writer, bits, 1);
    } else if (value >= -32768) {
        put_byte(writer, 0xd1);
        put_be(writer, bits, 2);
    } else if (value >= -2147483648LL) {
        put_byte(writer, 0xd2);
        put_be(writer, bits, 4);
    } else {
        put_byte(writer, 0xd3);
        put_be(writer, bits, 8);
    }
}

void write_f64(Msgpack_Writer& writer, double value) {
    put_byte(writer, 0xcb);
    // bit_cast takes the IEEE 754 bits unchanged, and they go out most significant byte first.
    put_be(writer, std::bit_cast<uint64_t>(value), 8);
}

void write_bin(Msgpack_Writer& writer, std::span<const uint8_t> bytes) {
    uint64_t n = bytes.size();
    // Binary has no fixed form, so even an empty span costs two bytes: 0xc4 0x00.
    if (n < 256) {
        put_byte(writer, 0xc4);
        put_be(writer, n, 1);
    } else if (n < 65536) {
        put_byte(writer, 0xc5);
        put_be(writer, n, 2);
    } else {
        put_byte(writer, 0xc6);
        put_be(writer, n, 4);
    }
    put_bytes(writer, bytes);
}

void write_str(Msgpack_Writer& writer, std::string_view text) {
    uint64_t n = text.size();
    if (n < 32) {
        // Short strings carry their length in the low five bits of the marker, so "hi" starts with
        // 0xa2.
        put_byte(writer, static_cast<uint8_t>(0xa0 + n));
    } else if (n < 256) {
        put_byte(writer, 0xd9);
        put_be(writer, n, 1);
    } else if (n < 65536) {
        put_byte(writer, 0xda);
        put_be(writer, n, 2);
    } else {
        put_byte(writer, 0xdb);
        put_be(writer, n, 4);
    }
    // The text's bytes are copied as they are, with no check that they are UTF-8.
    put_bytes(writer, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void write_array_header(Msgpack_Writer& writer, uint32_t count) {
    if (count < 16) {
        // Under 16 elements the count sits in the low nibble of the marker, so 3 elements give
        // 0x93.
        put_byte(writer, static_cast<uint8_t>(0x90 + count));
    } else if (count < 65536) {
        put_byte(writer, 0xdc);
        put_be(writer, count, 2);
    } else {
        put_byte(writer, 0xdd);
        put_be(writer, count, 4);
    }
}

void write_map_header(Msgpack_Writer& writer, uint32_t count) {
    // The count is of key-value pairs, not of values; 2 pairs give 0x82.
    if (count < 16) {
        put_byte(writer, static_cast<uint8_t>(0x80 + count));
    } else if (count < 65536) {
        put_byte(writer, 0xde);
        put_be(writer, count, 2);
    } else {
        put_byte(writer, 0xdf);
        put_be(writer, count, 4);
    }
}

void write_value(Msgpack_Writer& writer, const Msgpack_Value& value) {
    switch (value.kind) {
    case Msgpack_Kind::Nil: write_nil(writer); return;
    case Msgpack_Kind::Bool: write_bool(writer, value.bool_value); return;
    case Msgpack_Kind::Int: write_int(writer, value.int_value); return;
    case Msgpack_Kind::Uint: write_uint(writer, value.uint_value); return;
    case Msgpack_Kind::F64: write_f64(writer, value.f64_value); return;
    case Msgpack_Kind::Bin: write_bin(writer, value.bin_value); return;
    case Msgpack_Kind::Str: write_str(writer, value.text_value); return;
    case Msgpack_Kind::Array:
        write_array_header(writer, static_cast<uint32_t>(value.array_items.size()));
        for (const Msgpack_Value& item : value.array_items) write_value(writer, item);
        return;
    case Msgpack_Kind::Map:
        // Each pair writes its key and then its value, so a header of 2 is followed by 4 values.
        write_map_header(writer, static_cast<uint32_t>(value.map_pairs.size()));
        for (const Msgpack_Pair& pair : value.map_pairs) {
            write_value(writer, pair.key);
            write_value(writer, pair.value);
        }
        return;
    }
    // An unknown kind still takes its place, or the container's count would be wrong.
    write_nil(writer);
}
