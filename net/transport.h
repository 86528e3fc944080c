// The send job's one way of acting on the network: each call goes to an
// override when the session's hook table holds one, else to the library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lxmf/hex.h"
#include "rns/link.h"
#include "rns/util.h"

struct Session;

struct Transport_Hooks {
    void* user_data = nullptr;
    bool (*has_path)(void* user_data, const Hash& destination) = nullptr;
    bool (*open_link)(void* user_data, const Hash& destination, Rns_Link** link,
                      Hash& link_id) = nullptr;
    void (*close_link)(void* user_data, Rns_Link* link) = nullptr;
    bool (*link_send)(void* user_data, Rns_Link* link, std::span<const uint8_t> bytes) = nullptr;
    bool (*packet_send)(void* user_data, const Hash& destination,
                        std::span<const uint8_t> bytes) = nullptr;
    bool (*encrypt)(void* user_data, const Hash& destination, std::span<const uint8_t> plaintext,
                    std::vector<uint8_t>& out) = nullptr;
    // A link counts as established as soon as it is opened.
    bool link_ready = false;
};

bool transport_has_path(Session& session, const Hash& destination);
bool transport_open_link(Session& session, const Hash& destination, Rns_Link*& link, Hash& link_id);
void transport_close_link(Session& session, Rns_Link* link);
// One packet on the link; a refused packet goes again as a resource "lxmf".
bool transport_link_send(Session& session, Rns_Link* link, std::span<const uint8_t> bytes);
bool transport_packet_send(Session& session, const Hash& destination,
                           std::span<const uint8_t> bytes);
bool transport_encrypt(Session& session, const Hash& destination,
                       std::span<const uint8_t> plaintext, std::vector<uint8_t>& out);
