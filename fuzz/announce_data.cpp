// Reads any input as delivery announce app data; a name and cost read from msgpack
// app data must read back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "lxmf/announce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    std::string name;
    int64_t cost = 0;
    bool has_name = parse_announce_display_name(input, name);
    bool has_cost = parse_announce_stamp_cost(input, cost);
    if (!has_cost && cost != 0) abort();
    if (!has_name && !name.empty()) abort();
    if (has_name && name.empty()) abort();

    std::vector<uint8_t> written =
        announce_app_data(name, has_cost ? std::optional<int64_t>(cost) : std::nullopt);
    std::string name_again;
    int64_t cost_again = 0;
    if (parse_announce_display_name(written, name_again) != has_name || name_again != name) abort();
    if (parse_announce_stamp_cost(written, cost_again) != has_cost || cost_again != cost) abort();
    return 0;
}
