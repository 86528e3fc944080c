/*
 * Clears, deep-copies, reads and builds Msgpack_Value trees. The value_as_* readers convert
 * between kinds where the value fits. They set their output to 0 or an empty view first, so on
 * false the output holds that.
 */
#include "lxmf/msgpack.h"

void value_destroy(Msgpack_Value& value) {
    value = Msgpack_Value{};
}

// Every slot is copied whatever the kind, and nested array items and map pairs are cloned
// recursively.
Msgpack_Value clone_value(const Msgpack_Value& value) {
    Msgpack_Value out;
    out.kind = value.kind;
    out.bool_value = value.bool_value;
    out.int_value = value.int_value;
    out.uint_value = value.uint_value;
    out.f64_value = value.f64_value;
    out.bin_value = value.bin_value;
    out.text_value = value.text_value;
    out.array_items.reserve(value.array_items.size());
    for (const Msgpack_Value& item : value.array_items)
        out.array_items.push_back(clone_value(item));
    out.map_pairs.reserve(value.map_pairs.size());
    for (const Msgpack_Pair& pair : value.map_pairs)
        out.map_pairs.push_back({clone_value(pair.key), clone_value(pair.value)});
    return out;
}

bool value_as_f64(const Msgpack_Value& value, double& out) {
    out = 0;
    switch (value.kind) {
    // Integers are converted to double, so values above 2^53 may round: 2^53 + 1 becomes 2^53.
    case Msgpack_Kind::Int: out = static_cast<double>(value.int_value); return true;
    case Msgpack_Kind::Uint: out = static_cast<double>(value.uint_value); return true;
    case Msgpack_Kind::F64: out = value.f64_value; return true;
    default: return false;
    }
}

bool value_as_int(const Msgpack_Value& value, int64_t& out) {
    out = 0;
    if (value.kind == Msgpack_Kind::Int) {
        out = value.int_value;
        return true;
    }
    // A Uint above INT64_MAX fails rather than wrapping; 2^63 is rejected.
    if (value.kind == Msgpack_Kind::Uint && value.uint_value <= INT64_MAX) {
        out = static_cast<int64_t>(value.uint_value);
        return true;
    }
    return false;
}

bool value_as_bytes(const Msgpack_Value& value, std::span<const uint8_t>& out) {
    out = {};
    switch (value.kind) {
    // The view points into `value` and is valid only while `value` lives and is not changed.
    case Msgpack_Kind::Bin: out = value.bin_value; return true;
    case Msgpack_Kind::Str:
        out = {reinterpret_cast<const uint8_t*>(value.text_value.data()), value.text_value.size()};
        return true;
    // Nil reads as zero bytes, so a nil title or content gives empty text.
    case Msgpack_Kind::Nil: return true;
    default: return false;
    }
}

Msgpack_Value value_of_uint(uint64_t n) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Uint;
    v.uint_value = n;
    return v;
}

Msgpack_Value value_of_int(int64_t n) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Int;
    v.int_value = n;
    return v;
}

Msgpack_Value value_of_bin(std::span<const uint8_t> bytes) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Bin;
    v.bin_value.assign(bytes.begin(), bytes.end());
    return v;
}

Msgpack_Value value_of_str(std::string_view text) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Str;
    v.text_value.assign(text);
    return v;
}
