// Reading a large msgpack array one element at a time, so a file of many records
// never has to sit in memory as one value tree. Same limits and errors as decode_value.
#pragma once

#include "lxmf/msgpack.h"

// At the reader's position: when an array starts there, reads its header (count
// checked against the reader's limits) and sets is_array. Any other value is decoded
// whole and dropped, with is_array false. The elements then sit at depth + 1.
Msgpack_Error msgpack_read_array_start(Msgpack_Reader& reader, int64_t depth, bool& is_array,
                                       uint64_t& count);
// Decodes and drops one value (to check it like the rest of the input).
Msgpack_Error msgpack_skip_value(Msgpack_Reader& reader, int64_t depth);

// Starts reading one of the program's own data files, with limits that cover
// whatever the writer wrote. False unless its top value is an array; `count` is
// then its element count.
bool msgpack_own_file_start(Msgpack_Reader& reader, std::span<const uint8_t> bytes,
                            uint64_t& count);
// How many of `count` elements the rest of the input could hold when each takes
// at least `min_bytes`: what may be reserved on a count the input declares.
uint64_t msgpack_room_for(const Msgpack_Reader& reader, uint64_t count, uint64_t min_bytes);
