// Events that no job claims: announces into the peer directory, incoming
// LXMF messages into the conversations, page requests to the page server.
#pragma once

#include <optional>
#include <span>

#include "lxmf/hex.h"
#include "lxmf/message.h"
#include "rns/event.h"
#include "store/peer_directory.h"

struct Config;
struct Conversations;
struct Session;

// The directory, the conversations and the configuration may be absent.
// Messages are added in memory; session_poll saves them when its pass ends
// (only with a configuration).
void session_handle_event(Session& session, const Rns_Event& event, Directory* directory,
                          Conversations* conversations, const Config* config);
void session_ingest_lxmf(Session& session, const Rns_Event& event, Directory* directory,
                         Conversations* conversations, const Config* config);
// The signing key to check a message from the source with: the own key, the
// directory's (hot or in the peer file), or the one the library last saw
// announced; none when none is known.
std::optional<Peer_Key> session_sender_key(const Session& session, const Directory* directory,
                                           const Hash& source);
// Checks, stores and reports one incoming message; takes it over.
void session_store_inbound(Session& session, Lxmf_Message&& message, Directory* directory,
                           Conversations* conversations, const Config* config);
