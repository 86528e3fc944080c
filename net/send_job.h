// The message send job: a placeholder record until the job is built.
// TO BE REPLACED by the send job.
#pragma once

#include <cstdint>

#include "rns/event.h"

struct Session;

struct Send_Job {
    bool active = false;
    bool done = false;
    int64_t state = 0;
};

bool send_handle_event(Session& session, const Rns_Event& event);
void send_tick(Session& session);
void session_send_cancel(Session& session);
bool session_send_busy(const Session& session);
