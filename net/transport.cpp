/*
 * Each call first looks in session.hooks for an override and, when one is set, calls it with the
 * table's user_data instead of the rns library. Out-parameters are reset before either path runs,
 * so a failing call never leaves the caller stale values.
 */
#include "net/transport.h"

#include "net/session.h"

bool transport_has_path(Session& session, const Hash& destination) {
    if (session.hooks.has_path) return session.hooks.has_path(session.hooks.user_data, destination);
    bool found = false;
    // Without a hook, the session's path lookup answers, asked with true as the sync job asks it.
    session_find_path(session, destination, true, found);
    return found;
}

bool transport_open_link(Session& session, const Hash& destination, Rns_Link*& link,
                         Hash& link_id) {
    link = nullptr;
    // The library path never fills link_id, so there it stays zero and only a hook can supply one.
    link_id.fill(0);
    if (session.hooks.open_link)
        return session.hooks.open_link(session.hooks.user_data, destination, &link, link_id);
    Rns_Link* opened = nullptr;
    if (link_open(session.node, destination, opened) != 0 || !opened) return false;
    link = opened;
    return true;
}

void transport_close_link(Session& session, Rns_Link* link) {
    if (session.hooks.close_link) {
        session.hooks.close_link(session.hooks.user_data, link);
        return;
    }
    link_close(link);
}

bool transport_link_send(Session& session, Rns_Link* link, std::span<const uint8_t> bytes) {
    if (session.hooks.link_send)
        return session.hooks.link_send(session.hooks.user_data, link, bytes);
    if (link_send(link, bytes) == 0) return true;
    // The send is true when either the plain packet or the resource fallback succeeds.
    return link_send_resource(link, bytes, "lxmf") == 0;
}

bool transport_packet_send(Session& session, const Hash& destination,
                           std::span<const uint8_t> bytes) {
    if (session.hooks.packet_send)
        return session.hooks.packet_send(session.hooks.user_data, destination, bytes);
    return packet_send(session.node, destination, bytes) == 0;
}

bool transport_encrypt(Session& session, const Hash& destination,
                       std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
    out.clear();
    if (session.hooks.encrypt)
        return session.hooks.encrypt(session.hooks.user_data, destination, plaintext, out);
    if (destination_encrypt(destination, plaintext, out) == 0) return true;
    // Cleared again so a failed encryption leaves out empty.
    out.clear();
    return false;
}
