// One interface as the Interfaces tab keeps it between the library's lists.
#pragma once

#include <cstdint>
#include <string>

struct Iface_View {
    // The key of the cache, as the library reports it.
    std::string name;
    std::string label;
    bool online = false;
    bool enabled = false;
    uint64_t rx_bytes = 0;
    uint64_t tx_bytes = 0;
    uint64_t rx_packets = 0;
    uint64_t tx_packets = 0;
    // Refreshes in a row that did not list the interface.
    int64_t missed = 0;
};
