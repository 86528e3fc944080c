/*
 * Encodes a Request_Data as one MessagePack map whose header counts every var and field, vars
 * written first under "var_" keys, then fields under "field_" keys.
 */
#include "micron/request.h"

#include "lxmf/msgpack.h"

#include <limits>

namespace {

void write_pairs(Msgpack_Writer& writer, const std::vector<Request_Pair>& pairs,
                 std::string_view prefix, std::string& key) {
    for (const Request_Pair& p : pairs) {
        // One key buffer is reused for every pair: var "a" is written with key "var_a".
        key.assign(prefix);
        key += p.key;
        write_str(writer, key);
        write_str(writer, p.value);
    }
}

} // namespace

std::vector<uint8_t> encode_request_data(const Request_Data& rd) {
    const std::size_t n = rd.vars.size() + rd.fields.size();
    // A map header counts at most 2^32 - 1 pairs; no request comes near it.
    if (n == 0 || n > std::numeric_limits<uint32_t>::max()) return {};
    Msgpack_Writer writer;
    writer_init(writer);
    write_map_header(writer, static_cast<uint32_t>(n));
    std::string key;
    write_pairs(writer, rd.vars, "var_", key);
    write_pairs(writer, rd.fields, "field_", key);
    std::vector<uint8_t> bytes = std::move(writer.bytes);
    writer_destroy(writer);
    return bytes;
}
