// The page and file fetch job: a placeholder record until the job is built.
// TO BE REPLACED by the page job; only the fields the session reads are here.
#pragma once

#include <cstdint>
#include <string>

#include "lxmf/hex.h"
#include "rns/event.h"

struct Session;

struct Page_Job {
    bool active = false;
    bool done = false;
    bool ok = false;
    bool file = false;
    int64_t state = 0;
    Hash destination{};
    std::string status_text;
};

bool page_handle_event(Session& session, const Rns_Event& event);
void page_tick(Session& session);
void session_page_cancel(Session& session);
bool session_page_busy(const Session& session);
std::string session_file_progress_line(const Session& session);
