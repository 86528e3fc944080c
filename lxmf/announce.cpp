/*
 * Builds and reads the app data of announces. Writing always produces a two-item msgpack array of
 * name and stamp cost. Reading accepts either such an array or a bare name, and the leading byte
 * decides which form is meant. After decoding the array, item 0 gives the name and item 1 gives
 * the cost.
 */
#include "lxmf/announce.h"

#include "lxmf/msgpack.h"

namespace {

// Only a fixarray or array16 header marks msgpack app data; anything else is a bare name.
bool is_array_app_data(std::span<const uint8_t> app_data) {
    if (app_data.empty()) return false;
    uint8_t first = app_data[0];
    // 0x90..0x9f are fixarray headers of 0 to 15 items, and 0xdc is the array16 header.
    return (first >= 0x90 && first <= 0x9f) || first == 0xdc;
}

bool decode_app_data(std::span<const uint8_t> app_data, Msgpack_Value& out) {
    Msgpack_Reader reader;
    reader_init(reader, app_data);
    // A value that decodes cleanly but is not an array still counts as a failure.
    return decode_value(reader, out) == Msgpack_Error::None && out.kind == Msgpack_Kind::Array;
}

} // namespace

std::vector<uint8_t> announce_app_data(std::string_view display_name,
                                       std::optional<int64_t> stamp_cost) {
    Msgpack_Writer writer;
    writer_init(writer);
    write_array_header(writer, 2);
    // An empty name is written as nil, not as an empty bin.
    if (display_name.empty())
        write_nil(writer);
    else
        write_bin(writer,
                  {reinterpret_cast<const uint8_t*>(display_name.data()), display_name.size()});
    if (stamp_cost)
        write_int(writer, *stamp_cost);
    else
        write_nil(writer);
    std::vector<uint8_t> out = std::move(writer.bytes);
    writer_destroy(writer);
    return out;
}

bool parse_announce_display_name(std::span<const uint8_t> app_data, std::string& out_name) {
    out_name.clear();
    if (app_data.empty()) return false;
    if (!is_array_app_data(app_data)) {
        // Data that is not an array is taken whole as the name, byte for byte.
        out_name.assign(app_data.begin(), app_data.end());
        return true;
    }
    Msgpack_Value value;
    std::span<const uint8_t> name;
    // An array whose first item is missing, is not bytes, or is empty yields no name.
    if (!decode_app_data(app_data, value) || value.array_items.empty() ||
        !value_as_bytes(value.array_items[0], name) || name.empty())
        return false;
    out_name.assign(name.begin(), name.end());
    return true;
}

bool parse_announce_stamp_cost(std::span<const uint8_t> app_data, int64_t& out_cost) {
    out_cost = 0;
    // A bare name carries no cost, so the result is false with a cost of 0.
    if (!is_array_app_data(app_data)) return false;
    Msgpack_Value value;
    if (!decode_app_data(app_data, value) || value.array_items.size() < 2) return false;
    return value_as_int(value.array_items[1], out_cost);
}
