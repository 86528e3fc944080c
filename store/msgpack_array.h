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
