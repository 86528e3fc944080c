// A small MessagePack subset: the writer emits the smallest form of every
// number, length and count; the reader builds a value tree with fixed limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Msgpack_Kind : int64_t {
    Nil = 0,
    Bool = 1,
    Int = 2,
    Uint = 3,
    F64 = 4,
    Bin = 5,
    Str = 6,
    Array = 7,
    Map = 8,
};

enum class Msgpack_Error : int64_t {
    None = 0,
    Unexpected_End = 1,
    Unsupported_Type = 2,
    Too_Deep = 3,
    Too_Large = 4,
};

constexpr int64_t MSGPACK_MAX_DEPTH = 32;
constexpr uint64_t MSGPACK_MAX_BYTES = 4194304;
constexpr uint64_t MSGPACK_MAX_ITEMS = 100000;

// The largest str or bin length and array or map count a reader accepts.
struct Msgpack_Limits {
    uint64_t max_bytes = MSGPACK_MAX_BYTES;
    uint64_t max_items = MSGPACK_MAX_ITEMS;
};

// For the program's own data files: everything the writer can express (its
// widest length and count field is four bytes), so a file it wrote always
// reads back. Input from the network keeps the default limits.
constexpr Msgpack_Limits MSGPACK_OWN_FILE_LIMITS{UINT32_MAX, UINT32_MAX};

struct Msgpack_Pair;

// One decoded value. Only the slot of its kind carries meaning; the others stay zero.
struct Msgpack_Value {
    Msgpack_Kind kind = Msgpack_Kind::Nil;
    bool bool_value = false;
    int64_t int_value = 0;
    uint64_t uint_value = 0;
    double f64_value = 0;
    std::vector<uint8_t> bin_value;
    std::string text_value;
    std::vector<Msgpack_Value> array_items;
    // In input order; duplicate keys are kept.
    std::vector<Msgpack_Pair> map_pairs;
};

struct Msgpack_Pair {
    Msgpack_Value key;
    Msgpack_Value value;
};

struct Msgpack_Writer {
    std::vector<uint8_t> bytes;
};

// A cursor over input it does not own.
struct Msgpack_Reader {
    std::span<const uint8_t> input;
    int64_t position = 0;
    Msgpack_Limits limits;
};

// Writer. No write reports failure.
void writer_init(Msgpack_Writer& writer);
void writer_destroy(Msgpack_Writer& writer);
// Valid until the next write or writer_destroy.
std::span<const uint8_t> writer_bytes(const Msgpack_Writer& writer);
void write_nil(Msgpack_Writer& writer);
void write_bool(Msgpack_Writer& writer, bool value);
void write_uint(Msgpack_Writer& writer, uint64_t value);
void write_int(Msgpack_Writer& writer, int64_t value);
void write_f64(Msgpack_Writer& writer, double value);
void write_bin(Msgpack_Writer& writer, std::span<const uint8_t> bytes);
void write_str(Msgpack_Writer& writer, std::string_view text);
void write_array_header(Msgpack_Writer& writer, uint32_t count);
void write_map_header(Msgpack_Writer& writer, uint32_t count);
void write_value(Msgpack_Writer& writer, const Msgpack_Value& value);

// Reader.
void reader_init(Msgpack_Reader& reader, std::span<const uint8_t> bytes,
                 Msgpack_Limits limits = {});
// The next n bytes as a view into the input; Unexpected_End (and an empty view,
// position unchanged) when fewer remain.
Msgpack_Error reader_take(Msgpack_Reader& reader, uint64_t n, std::span<const uint8_t>& out);
Msgpack_Error read_u8(Msgpack_Reader& reader, uint64_t& out);
Msgpack_Error read_u16(Msgpack_Reader& reader, uint64_t& out);
Msgpack_Error read_u32(Msgpack_Reader& reader, uint64_t& out);
Msgpack_Error read_u64(Msgpack_Reader& reader, uint64_t& out);
// Decodes one value at depth 0. On failure `out` is Nil and owns nothing.
Msgpack_Error decode_value(Msgpack_Reader& reader, Msgpack_Value& out);
Msgpack_Error decode_value_depth(Msgpack_Reader& reader, int64_t depth, Msgpack_Value& out);
Msgpack_Error decode_bin(Msgpack_Reader& reader, uint64_t length, Msgpack_Value& out);
Msgpack_Error decode_str(Msgpack_Reader& reader, uint64_t length, Msgpack_Value& out);
Msgpack_Error decode_array(Msgpack_Reader& reader, uint64_t count, int64_t depth,
                           Msgpack_Value& out);
Msgpack_Error decode_map_n(Msgpack_Reader& reader, uint64_t count, int64_t depth,
                           Msgpack_Value& out);

// Values.
void value_destroy(Msgpack_Value& value);
Msgpack_Value clone_value(const Msgpack_Value& value);
bool value_as_f64(const Msgpack_Value& value, double& out);
bool value_as_int(const Msgpack_Value& value, int64_t& out);
// Bin and Str give their bytes, Nil an empty view; other kinds fail.
bool value_as_bytes(const Msgpack_Value& value, std::span<const uint8_t>& out);

// Makers for building values to write.
Msgpack_Value value_of_uint(uint64_t n);
Msgpack_Value value_of_int(int64_t n);
Msgpack_Value value_of_bin(std::span<const uint8_t> bytes);
Msgpack_Value value_of_str(std::string_view text);
