/*
 * Holds the router's identity, announced name, stamp cost and tickets in Lxmf_Router. Around that
 * state sit calls to set it up, change the name and cost, build announce app data from them, and
 * check an inbound stamp against the cost.
 */
#include "lxmf/router.h"

#include "lxmf/announce.h"
#include "lxmf/destination.h"

void router_init(Lxmf_Router& router, const Lxmf_Identity& identity,
                 std::string_view display_name) {
    // Resetting first keeps messages, tickets and a cost from earlier use out of the new router.
    router = Lxmf_Router{};
    router.identity = identity;
    router.display_name.assign(display_name);
    // The delivery hash is derived once from the identity hash and kept.
    router.own_delivery_hash = delivery_destination_hash(identity.hash);
}

void router_destroy(Lxmf_Router& router) {
    router = Lxmf_Router{};
}

void router_set_display_name(Lxmf_Router& router, std::string_view name) {
    router.display_name.assign(name);
}

void router_set_stamp_cost(Lxmf_Router& router, std::optional<int64_t> cost) {
    router.stamp_cost = cost;
}

std::vector<uint8_t> router_announce_app_data(const Lxmf_Router& router) {
    return announce_app_data(router.display_name, router.stamp_cost);
}

bool router_validate_inbound_stamp(const Lxmf_Router& router, const Lxmf_Message& message) {
    int64_t cost = router.stamp_cost.value_or(0);
    // An unset, zero or negative cost accepts every message without looking at its stamp.
    if (cost <= 0) return true;
    int value = 0;
    // The stamp's value is not kept; the router's tickets let a matching ticket stamp stand in for
    // proof of work.
    return stamp_validate(message.stamp, message.message_id, cost, router.tickets, value);
}
