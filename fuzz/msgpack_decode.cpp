// Decodes any input; whatever decodes must write back to bytes that decode to the same.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lxmf/msgpack.h"

namespace {

// Copies the writer's bytes into a vector, so the result stays valid after the writer goes away.
std::vector<uint8_t> encode(const Msgpack_Value& value) {
    Msgpack_Writer writer;
    writer_init(writer);
    write_value(writer, value);
    std::span<const uint8_t> bytes = writer_bytes(writer);
    return {bytes.begin(), bytes.end()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Msgpack_Reader reader;
    reader_init(reader, {data, size});
    Msgpack_Value value;
    Msgpack_Error err = decode_value(reader, value);
    // A failed decode must leave the value nil and the position within the input.
    if (err != Msgpack_Error::None) {
        if (value.kind != Msgpack_Kind::Nil || reader.position < 0 ||
            static_cast<std::size_t>(reader.position) > size)
            abort();
        return 0;
    }
    // A successful decode must consume at least one byte and no more than was given. Trailing
    // bytes are allowed.
    if (reader.position <= 0 || static_cast<std::size_t>(reader.position) > size) abort();

    double f = 0;
    int64_t i = 0;
    std::span<const uint8_t> bytes;
    // The conversions run on every kind; their results are not checked.
    value_as_f64(value, f);
    value_as_int(value, i);
    value_as_bytes(value, bytes);

    Msgpack_Value copy = clone_value(value);
    std::vector<uint8_t> first = encode(value);
    // The original is destroyed before the clone is encoded, so any storage shared between them is
    // exercised here.
    value_destroy(value);
    if (encode(copy) != first) abort();

    Msgpack_Reader again;
    reader_init(again, first);
    Msgpack_Value second;
    // Decoding the written bytes must consume all of them and encode back to the same bytes.
    if (decode_value(again, second) != Msgpack_Error::None ||
        static_cast<std::size_t>(again.position) != first.size() || encode(second) != first)
        abort();
    return 0;
}
