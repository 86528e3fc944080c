// The propagation sync job: a placeholder record until the job is built.
// TO BE REPLACED by the sync job.
#pragma once

#include <cstdint>

#include "rns/event.h"

struct Session;

struct Sync_Job {
    bool active = false;
    bool done = false;
    int64_t state = 0;
};

bool sync_handle_event(Session& session, const Rns_Event& event);
void sync_tick(Session& session);
void session_sync_cancel(Session& session);
bool session_sync_busy(const Session& session);
