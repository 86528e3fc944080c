// The LXMF router: own identity, announced name and cost, tickets, inbound stamp check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lxmf/hex.h"
#include "lxmf/identity.h"
#include "lxmf/message.h"
#include "lxmf/stamp.h"

struct Lxmf_Router {
    Lxmf_Identity identity;
    std::string display_name;
    // The cost demanded of senders; unset demands none.
    std::optional<int64_t> stamp_cost;
    Hash own_delivery_hash{};
    std::vector<Lxmf_Message> messages;
    // Accepted in place of a proof of work.
    std::vector<Ticket> tickets;
};

void router_init(Lxmf_Router& router, const Lxmf_Identity& identity, std::string_view display_name);
void router_destroy(Lxmf_Router& router);
void router_set_display_name(Lxmf_Router& router, std::string_view name);
void router_set_stamp_cost(Lxmf_Router& router, std::optional<int64_t> cost);
std::vector<uint8_t> router_announce_app_data(const Lxmf_Router& router);
bool router_validate_inbound_stamp(const Lxmf_Router& router, const Lxmf_Message& message);
