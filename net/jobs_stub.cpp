// TO BE REPLACED: placeholder job operations that claim no event and do
// nothing, so that the session can be built and tested before the jobs.
#include "net/session.h"

bool page_handle_event(Session&, const Rns_Event&) {
    return false;
}
void page_tick(Session&) {}
void session_page_cancel(Session& session) {
    session.page_job = Page_Job{};
}
bool session_page_busy(const Session& session) {
    return session.page_job.active && !session.page_job.done;
}
std::string session_file_progress_line(const Session& session) {
    return session.page_job.status_text;
}

bool send_handle_event(Session&, const Rns_Event&) {
    return false;
}
void send_tick(Session&) {}
void session_send_cancel(Session& session) {
    session.send_job = Send_Job{};
}
bool session_send_busy(const Session& session) {
    return session.send_job.active && !session.send_job.done;
}

bool sync_handle_event(Session&, const Rns_Event&) {
    return false;
}
void sync_tick(Session&) {}
void session_sync_cancel(Session& session) {
    session.sync_job = Sync_Job{};
}
bool session_sync_busy(const Session& session) {
    return session.sync_job.active && !session.sync_job.done;
}
