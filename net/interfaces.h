// The interface list shown to the user.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rns/node.h"

struct Session;

struct Interface_Entry {
    std::string name;
    std::string label;
    bool online = false;
    bool enabled = false;
    uint64_t rx_bytes = 0;
    uint64_t tx_bytes = 0;
    uint64_t rx_packets = 0;
    uint64_t tx_packets = 0;

    bool operator==(const Interface_Entry&) const = default;
};

constexpr std::size_t INTERFACE_READ_CAPACITY = 64;

std::size_t session_read_ifaces(Session& session, std::span<Rns_Interface_Info> buffer);
std::size_t session_list_ifaces(Session& session, std::span<Interface_Entry> out);
// A short kind label such as "TCP" or "Backbone (unix)".
std::string iface_kind_label(std::string_view type, std::string_view name);
