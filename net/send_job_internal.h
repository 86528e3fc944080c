// Steps of the send job shared by its files; not for callers outside it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "store/conversations.h"

struct Session;

bool send_start_stamping(Session& session);
// Composes (or, on the fall-back, rewraps) the message for the method.
bool send_prepare_method(Session& session, uint8_t method, std::span<const uint8_t> stamp);
void send_persist_out(Session& session);
void send_update_stored(Session& session, Message_State state);
void send_set_status(Session& session, std::string_view text);
