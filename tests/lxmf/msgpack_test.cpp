/*
 * Checks the msgpack codec: writers pick the smallest encoding for each value, and decoding builds
 * Msgpack_Value trees within byte, item-count and depth limits. Each failure reports a specific
 * Msgpack_Error and leaves the output as an empty nil. The helper written runs a write callback on
 * a fresh writer and returns the hex. decode_hex decodes one value and can report where the reader
 * stopped. reencoded writes a value back so round trips compare as hex.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bytes_util.h"
#include "lxmf/msgpack.h"

namespace {

// The hex is taken before writer_destroy, which empties the writer's bytes.
std::string written(const std::function<void(Msgpack_Writer&)>& write) {
    Msgpack_Writer w;
    writer_init(w);
    write(w);
    std::string hex = to_hex(writer_bytes(w));
    writer_destroy(w);
    return hex;
}

// The position is read after the decode so tests can check that exactly one value was consumed.
Msgpack_Error decode_hex(std::string_view hex, Msgpack_Value& out, int64_t* position = nullptr) {
    std::vector<uint8_t> bytes = from_hex(hex);
    Msgpack_Reader r;
    reader_init(r, bytes);
    Msgpack_Error err = decode_value(r, out);
    if (position) *position = r.position;
    return err;
}

Msgpack_Error decode_bytes(const std::vector<uint8_t>& bytes, Msgpack_Value& out) {
    Msgpack_Reader r;
    reader_init(r, bytes);
    return decode_value(r, out);
}

std::string reencoded(const Msgpack_Value& v) {
    return written([&](Msgpack_Writer& w) { write_value(w, v); });
}

} // namespace

// Each pair checks the last value of one form and the first of the next. Positive fixint goes up
// to 127, then come uint8 (cc), uint16 (cd), uint32 (ce) and uint64 (cf).
TEST(Msgpack, IntegersTakeTheirSmallestForm) {
    struct Case {
        uint64_t n;
        const char* hex;
    };
    for (const Case& c : std::initializer_list<Case>{
             {0, "00"},
             {127, "7f"},
             {128, "cc80"},
             {255, "ccff"},
             {256, "cd0100"},
             {65535, "cdffff"},
             {65536, "ce00010000"},
             {4294967295ULL, "ceffffffff"},
             {4294967296ULL, "cf0000000100000000"},
         })
        EXPECT_EQ(written([&](Msgpack_Writer& w) { write_uint(w, c.n); }), c.hex) << c.n;

    struct Signed_Case {
        int64_t n;
        const char* hex;
    };
    // Non-negative values take the unsigned forms, so 200 is cc c8. Negative values use negative
    // fixint down to -32, then int8, int16, int32 and int64.
    for (const Signed_Case& c : std::initializer_list<Signed_Case>{
             {5, "05"},
             {200, "ccc8"},
             {-1, "ff"},
             {-32, "e0"},
             {-33, "d0df"},
             {-128, "d080"},
             {-129, "d1ff7f"},
             {-32768, "d18000"},
             {-32769, "d2ffff7fff"},
             {-2147483648LL, "d280000000"},
             {-2147483649LL, "d3ffffffff7fffffff"},
             {INT64_MIN, "d38000000000000000"},
         })
        EXPECT_EQ(written([&](Msgpack_Writer& w) { write_int(w, c.n); }), c.hex) << c.n;
}

TEST(Msgpack, OtherWriterForms) {
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_nil(w); }), "c0");
    EXPECT_EQ(written([](Msgpack_Writer& w) {
                  write_bool(w, false);
                  write_bool(w, true);
              }),
              "c2c3");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_f64(w, 1.0); }), "cb3ff0000000000000");
    // Only the header bytes are compared: fixstr holds up to 31 bytes, str8 up to 255, str16 from
    // 256 and str32 from 65536.
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_str(w, std::string(31, 'x')); }).substr(0, 2),
              "bf");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_str(w, std::string(32, 'x')); }).substr(0, 4),
              "d920");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_str(w, std::string(256, 'x')); }).substr(0, 6),
              "da0100");
    EXPECT_EQ(
        written([](Msgpack_Writer& w) { write_str(w, std::string(65536, 'x')); }).substr(0, 10),
        "db00010000");
    // Bin has no fix form, so even empty data gets a bin8 header with length 0.
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_bin(w, {}); }), "c400");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_bin(w, std::vector<uint8_t>(3, 7)); }),
              "c403070707");
    EXPECT_EQ(
        written([](Msgpack_Writer& w) { write_bin(w, std::vector<uint8_t>(256)); }).substr(0, 6),
        "c50100");
    EXPECT_EQ(
        written([](Msgpack_Writer& w) { write_bin(w, std::vector<uint8_t>(65536)); }).substr(0, 10),
        "c600010000");
    // Arrays and maps use the fix form up to 15 entries, then 16-bit and 32-bit headers.
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_array_header(w, 15); }), "9f");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_array_header(w, 16); }), "dc0010");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_array_header(w, 65536); }), "dd00010000");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_map_header(w, 0); }), "80");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_map_header(w, 16); }), "de0010");
    EXPECT_EQ(written([](Msgpack_Writer& w) { write_map_header(w, 65536); }), "df00010000");
}

// An unknown kind is written as nil, so the array header's count of 2 still matches the items that
// follow.
TEST(Msgpack, UnknownKindIsWrittenAsNilSoCountsStayRight) {
    Msgpack_Value array;
    array.kind = Msgpack_Kind::Array;
    Msgpack_Value odd;
    odd.kind = static_cast<Msgpack_Kind>(42);
    array.array_items.push_back(odd);
    array.array_items.push_back(value_of_uint(1));
    EXPECT_EQ(reencoded(array), "92c001");
}

// The kind follows the wire type: int8 5 decodes as Int, while positive fixint 5 decodes as Uint.
TEST(Msgpack, DecodesEveryKind) {
    Msgpack_Value v;
    ASSERT_EQ(decode_hex("d005", v), Msgpack_Error::None);
    EXPECT_EQ(v.kind, Msgpack_Kind::Int);
    EXPECT_EQ(v.int_value, 5);
    ASSERT_EQ(decode_hex("05", v), Msgpack_Error::None);
    EXPECT_EQ(v.kind, Msgpack_Kind::Uint);
    EXPECT_EQ(v.uint_value, 5u);
    ASSERT_EQ(decode_hex("f0", v), Msgpack_Error::None);
    EXPECT_EQ(v.int_value, -16);
    ASSERT_EQ(decode_hex("d1ff7f", v), Msgpack_Error::None);
    EXPECT_EQ(v.int_value, -129);
    ASSERT_EQ(decode_hex("d38000000000000000", v), Msgpack_Error::None);
    EXPECT_EQ(v.int_value, INT64_MIN);
    ASSERT_EQ(decode_hex("cdbeef", v), Msgpack_Error::None);
    EXPECT_EQ(v.uint_value, 0xbeefu);
    ASSERT_EQ(decode_hex("cb3ff8000000000000", v), Msgpack_Error::None);
    EXPECT_EQ(v.kind, Msgpack_Kind::F64);
    EXPECT_EQ(v.f64_value, 1.5);
    ASSERT_EQ(decode_hex("c3", v), Msgpack_Error::None);
    EXPECT_TRUE(v.bool_value);
    ASSERT_EQ(decode_hex("a26869", v), Msgpack_Error::None);
    EXPECT_EQ(v.kind, Msgpack_Kind::Str);
    EXPECT_EQ(v.text_value, "hi");
    ASSERT_EQ(decode_hex("c40200ff", v), Msgpack_Error::None);
    EXPECT_EQ(v.kind, Msgpack_Kind::Bin);
    EXPECT_EQ(v.bin_value, (std::vector<uint8_t>{0x00, 0xff}));
    ASSERT_EQ(decode_hex("c400", v), Msgpack_Error::None);
    EXPECT_TRUE(v.bin_value.empty());
    // A str8 of length zero needs no bytes after its length.
    ASSERT_EQ(decode_hex("d900", v), Msgpack_Error::None);
    EXPECT_EQ(v.kind, Msgpack_Kind::Str);

    // UINT64_MAX does not fit in int64, so value_as_int fails and zeroes its output. As a double,
    // it rounds up to 2^64.
    ASSERT_EQ(decode_hex("cfffffffffffffffff", v), Msgpack_Error::None);
    EXPECT_EQ(v.uint_value, UINT64_MAX);
    int64_t i = 1;
    EXPECT_FALSE(value_as_int(v, i));
    EXPECT_EQ(i, 0);
    double d = 0;
    EXPECT_TRUE(value_as_f64(v, d));
    EXPECT_EQ(d, 18446744073709551616.0);
}

TEST(Msgpack, RefusesWithTheRightError) {
    struct Case {
        const char* hex;
        Msgpack_Error err;
    };
    // Truncated input of each shape gives Unexpected_End. Float32, the reserved c1 byte, and ext
    // and fixext types give Unsupported_Type. The Too_Large inputs declare one more than each
    // limit, 0x400001 bytes or 100001 items, and fail before any content is read.
    for (const Case& c : std::initializer_list<Case>{
             {"", Msgpack_Error::Unexpected_End},
             {"a568656c6c", Msgpack_Error::Unexpected_End},
             {"9201", Msgpack_Error::Unexpected_End},
             {"cd01", Msgpack_Error::Unexpected_End},
             {"cb3ff0", Msgpack_Error::Unexpected_End},
             {"c5", Msgpack_Error::Unexpected_End},
             {"8101", Msgpack_Error::Unexpected_End},
             {"ca3f800000", Msgpack_Error::Unsupported_Type},
             {"c1", Msgpack_Error::Unsupported_Type},
             {"c70101", Msgpack_Error::Unsupported_Type},
             {"d40101", Msgpack_Error::Unsupported_Type},
             {"d8", Msgpack_Error::Unsupported_Type},
             {"9201c1", Msgpack_Error::Unsupported_Type},
             {"db00400001", Msgpack_Error::Too_Large},
             {"c600400001", Msgpack_Error::Too_Large},
             {"dd000186a1", Msgpack_Error::Too_Large},
             {"df000186a1", Msgpack_Error::Too_Large},
         }) {
        // Whatever the error, the output must be left as an empty nil.
        Msgpack_Value v;
        EXPECT_EQ(decode_hex(c.hex, v), c.err) << c.hex;
        EXPECT_EQ(v.kind, Msgpack_Kind::Nil) << c.hex;
        EXPECT_TRUE(v.array_items.empty() && v.map_pairs.empty()) << c.hex;
    }
}

// A str32 of exactly MSGPACK_MAX_BYTES and an array32 of exactly MSGPACK_MAX_ITEMS nil items both
// decode, so each limit is inclusive.
TEST(Msgpack, LimitsAcceptTheirBoundary) {
    std::vector<uint8_t> big = from_hex("db00400000");
    big.resize(big.size() + MSGPACK_MAX_BYTES, 'z');
    Msgpack_Value v;
    ASSERT_EQ(decode_bytes(big, v), Msgpack_Error::None);
    EXPECT_EQ(v.text_value.size(), MSGPACK_MAX_BYTES);

    std::vector<uint8_t> many = from_hex("dd000186a0");
    many.resize(many.size() + MSGPACK_MAX_ITEMS, 0xc0);
    ASSERT_EQ(decode_bytes(many, v), Msgpack_Error::None);
    EXPECT_EQ(v.array_items.size(), MSGPACK_MAX_ITEMS);
}

TEST(Msgpack, NestingLimit) {
    // 33 arrays around an integer put the integer at depth 33.
    std::vector<uint8_t> deep(33, 0x91);
    deep.push_back(0x01);
    Msgpack_Value v;
    // The partial tree is discarded on Too_Deep, leaving nil.
    EXPECT_EQ(decode_bytes(deep, v), Msgpack_Error::Too_Deep);
    EXPECT_EQ(v.kind, Msgpack_Kind::Nil);

    // The innermost empty array sits at depth 32 and decodes.
    std::vector<uint8_t> empty_inside(32, 0x91);
    empty_inside.push_back(0x90);
    ASSERT_EQ(decode_bytes(empty_inside, v), Msgpack_Error::None);
    EXPECT_EQ(reencoded(v), to_hex(empty_inside));
}

TEST(Msgpack, ShortInputNeverReservesTheDeclaredCount) {
    // 32 levels each declaring 100,000 items: within the limits, but the input
    // cannot hold them, so the decode must end without reserving gigabytes.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 32; i++)
        for (uint8_t b : from_hex("dd000186a0")) bytes.push_back(b);
    bytes.push_back(0xc0);
    // The input stays under 170 bytes, far less than any reservation sized from the declared
    // counts.
    ASSERT_LE(bytes.size(), 170u);
    Msgpack_Value v;
    EXPECT_EQ(decode_bytes(bytes, v), Msgpack_Error::Unexpected_End);

    std::vector<uint8_t> maps;
    for (int i = 0; i < 32; i++)
        for (uint8_t b : from_hex("df000186a0")) maps.push_back(b);
    // The map headers are followed by no key bytes at all, and decoding still ends with
    // Unexpected_End.
    EXPECT_EQ(decode_bytes(maps, v), Msgpack_Error::Unexpected_End);
}

// Pairs keep their order, duplicate keys included, so decoding and re-encoding reproduces the
// input bytes.
TEST(Msgpack, DuplicateKeysKeptInOrderAndWrittenBack) {
    Msgpack_Value v;
    ASSERT_EQ(decode_hex("82010a010b", v), Msgpack_Error::None);
    ASSERT_EQ(v.kind, Msgpack_Kind::Map);
    ASSERT_EQ(v.map_pairs.size(), 2u);
    EXPECT_EQ(v.map_pairs[0].value.uint_value, 10u);
    EXPECT_EQ(v.map_pairs[1].value.uint_value, 11u);
    EXPECT_EQ(reencoded(v), "82010a010b");
}

TEST(Msgpack, DecodeStopsAfterOneValue) {
    Msgpack_Value v;
    int64_t position = -1;
    // Only the first c0 is consumed, and position 1 leaves the second byte for the caller.
    ASSERT_EQ(decode_hex("c0c0", v, &position), Msgpack_Error::None);
    EXPECT_EQ(position, 1);

    std::vector<uint8_t> bytes = from_hex("0102");
    Msgpack_Reader r;
    reader_init(r, bytes);
    std::span<const uint8_t> view;
    // A failed take leaves the view empty and the position at 0, so the next read starts at the
    // beginning.
    EXPECT_EQ(reader_take(r, 3, view), Msgpack_Error::Unexpected_End);
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(r.position, 0);
    uint64_t n = 9;
    // read_u16 reads big-endian: 01 02 gives 0x0102.
    EXPECT_EQ(read_u16(r, n), Msgpack_Error::None);
    EXPECT_EQ(n, 0x0102u);
    // Only the two bytes were available, so the next read fails and zeroes its output.
    EXPECT_EQ(read_u8(r, n), Msgpack_Error::Unexpected_End);
    EXPECT_EQ(n, 0u);
}

TEST(Msgpack, ValueAccessors) {
    std::span<const uint8_t> view;
    Msgpack_Value nil;
    // Nil reads as empty bytes and str as its raw bytes; a number is refused.
    EXPECT_TRUE(value_as_bytes(nil, view));
    EXPECT_TRUE(view.empty());
    EXPECT_FALSE(value_as_bytes(value_of_uint(3), view));
    Msgpack_Value str = value_of_str("ab");
    EXPECT_TRUE(value_as_bytes(str, view));
    EXPECT_EQ(to_hex(view), "6162");

    int64_t i = 0;
    // A Uint up to INT64_MAX converts, but a float is refused even when it holds a whole number.
    EXPECT_TRUE(value_as_int(value_of_uint(INT64_MAX), i));
    EXPECT_EQ(i, INT64_MAX);
    EXPECT_TRUE(value_as_int(value_of_int(-7), i));
    EXPECT_EQ(i, -7);
    Msgpack_Value f;
    f.kind = Msgpack_Kind::F64;
    f.f64_value = 2.0;
    EXPECT_FALSE(value_as_int(f, i));
    double d = 0;
    // Integers convert to double, but strings do not.
    EXPECT_TRUE(value_as_f64(value_of_int(-3), d));
    EXPECT_EQ(d, -3.0);
    EXPECT_FALSE(value_as_f64(value_of_str("1"), d));
}

// clone_value makes a deep copy. Destroying the source resets it to an empty nil, and the copy
// still re-encodes to the original bytes.
TEST(Msgpack, CloneSurvivesTheSourceAndRoundTrips) {
    const char* hex = "82a161920102a162c403010203";
    Msgpack_Value v;
    ASSERT_EQ(decode_hex(hex, v), Msgpack_Error::None);
    Msgpack_Value copy = clone_value(v);
    value_destroy(v);
    EXPECT_EQ(v.kind, Msgpack_Kind::Nil);
    EXPECT_TRUE(v.map_pairs.empty());
    EXPECT_EQ(reencoded(copy), hex);
}

TEST(Msgpack, RoundTripOfEveryScalarKind) {
    Msgpack_Writer w;
    writer_init(w);
    write_array_header(w, 7);
    write_nil(w);
    write_bool(w, true);
    write_int(w, -300);
    write_uint(w, 70000);
    write_f64(w, -0.25);
    write_bin(w, bytes_of("b"));
    // The explicit length keeps the embedded zero byte, showing that str data is length-delimited
    // rather than cut at the NUL.
    write_str(w, std::string("s\0t", 3));
    // The bytes are copied out before writer_destroy, which empties the writer.
    std::vector<uint8_t> bytes(writer_bytes(w).begin(), writer_bytes(w).end());
    writer_destroy(w);
    EXPECT_TRUE(writer_bytes(w).empty());

    Msgpack_Value v;
    ASSERT_EQ(decode_bytes(bytes, v), Msgpack_Error::None);
    ASSERT_EQ(v.array_items.size(), 7u);
    EXPECT_EQ(v.array_items[4].f64_value, -0.25);
    EXPECT_EQ(v.array_items[6].text_value, std::string("s\0t", 3));
    // Identical bytes after re-encoding show that each scalar decodes to a kind that writes back
    // in the same form.
    EXPECT_EQ(reencoded(v), to_hex(bytes));
}
