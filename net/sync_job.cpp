// The sync request "/get" to the propagation node: path, link, request and
// the answer, whose content is not read.
#include "net/sync_job.h"

#include "net/job_link.h"
#include "net/session.h"
#include "rns/link.h"
#include "store/config.h"

namespace {

using State = Sync_Job_State;

// Both flags are checked because finish sets done and clears active. A job zeroed by cancel has
// neither flag set and is not busy either.
bool job_busy(const Sync_Job& job) {
    return job.active && !job.done;
}

void drop_link(Sync_Job& job) {
    job_link_drop(job.link, job.link_id, job.link_id_known);
}

// The sync flag is set after session_set_status_text, which clears it. In the other order the
// session text would no longer be marked as this job's.
void set_status(Session& session, std::string_view text, int64_t code) {
    session.sync_job.status_text.assign(text);
    session.sync_job.status_code = code;
    session_set_status_text(session, text);
    session.status_text_from_sync = true;
}

// The result text outlives a later cancel-free restart of the status text and is shown by the
// status line once the job ends. The link is dropped last, after the job is marked Finished.
void finish(Session& session, std::string_view text, bool ok) {
    Sync_Job& job = session.sync_job;
    job.result_text.assign(text);
    set_status(session, text, ok ? Sync_Complete : Sync_Failed);
    job.ok = ok;
    job.done = true;
    job.active = false;
    job.state = State::Finished;
    drop_link(job);
}

// Whether a path is known now is ignored: the next link open is what finds out.
void find_path(Session& session) {
    bool found = false;
    session_find_path(session, session.sync_job.node, true, found);
}

bool link_matches(const Sync_Job& job, const Rns_Event& event) {
    return job_link_matches(event, job.link_id_known, job.link_id, job.node);
}

// No response can match before a request was sent, so the unset request_id is never compared
// against an event.
bool response_matches(const Sync_Job& job, const Rns_Event& event) {
    return job.request_sent && bytes_equal(event_request_id(event), job.request_id);
}

// One retry is allowed, and the retried flag is shared with the link-timeout retry. A failed open
// after a timeout retry, or a second failed open, ends the job. On the first failure the state
// stays Opening_Link, so the next tick tries again after asking for a path.
void tick_opening_link(Session& session, int64_t now) {
    Sync_Job& job = session.sync_job;
    Rns_Link* link = nullptr;
    if (link_open(session.node, job.node, link) != 0 || !link) {
        if (job.retried) {
            finish(session, "Could not open link", false);
            return;
        }
        job.retried = true;
        find_path(session);
        set_status(session, "Retrying link", Sync_Establishing_Link);
        return;
    }
    job.link = link;
    job_link_take_id(link, job.link_id, job.link_id_known);
    job.state = State::Awaiting_Link;
    // The link has 30 s from now to be reported established by a Link_Established event.
    job.step_deadline = now + SYNC_STEP_NS;
    set_status(session, "Establishing link", Sync_Establishing_Link);
}

// Before the step deadline nothing happens here, because sync_handle_event moves the job on when
// the link comes up. On the first timeout the link is dropped and the job goes back to
// Opening_Link.
void tick_awaiting_link(Session& session, int64_t now) {
    Sync_Job& job = session.sync_job;
    if (now < job.step_deadline) return;
    if (job.retried) {
        finish(session, "Link timeout", false);
        return;
    }
    job.retried = true;
    drop_link(job);
    find_path(session);
    job.state = State::Opening_Link;
    set_status(session, "Retrying link", Sync_Establishing_Link);
}

void tick_requesting(Session& session, int64_t now) {
    Sync_Job& job = session.sync_job;
    if (!job.link) {
        finish(session, "Link missing", false);
        return;
    }
    // The request goes out once. After that this step only waits, until its deadline, for a
    // Response or Request_Failed event handled in sync_handle_event.
    if (job.request_sent) {
        if (now >= job.step_deadline) finish(session, "Sync request timeout", false);
        return;
    }
    Rns_Id id{};
    if (link_request(session.node, job.link, SYNC_REQUEST_PATH, sync_get_list_payload(),
                     SYNC_REQUEST_TIMEOUT_MS, id) != 0) {
        finish(session, "Could not request /get", false);
        return;
    }
    job.request_id = id;
    job.request_sent = true;
    // The step deadline can lie beyond the overall one. A request sent at 40 s gets a step
    // deadline of 70 s, but sync_tick ends the job at 60 s first.
    job.step_deadline = now + SYNC_STEP_NS;
    set_status(session, "Request sent", Sync_Request_Sent);
}

} // namespace

std::vector<uint8_t> sync_get_list_payload() {
    return {0x92, 0xc0, 0xc0};
}

// Sync_Idle and any code outside 1 to 7 read as "Idle".
std::string_view sync_status_label(int64_t code) {
    switch (code) {
    case Sync_Path_Requested: return "Path requested";
    case Sync_Establishing_Link: return "Establishing link";
    case Sync_Link_Established: return "Link established";
    case Sync_Request_Sent: return "Request sent";
    case Sync_Complete: return "Complete";
    case Sync_Failed: return "Failed";
    case Sync_No_Node: return "No propagation node";
    default: return "Idle";
    }
}

bool session_sync_busy(const Session& session) {
    return job_busy(session.sync_job);
}

// The link is dropped before the job is zeroed. Otherwise the open link's pointer would be lost
// with the reset.
void session_sync_cancel(Session& session) {
    drop_link(session.sync_job);
    session.sync_job = Sync_Job{};
}

// Only one of the page, send and sync jobs runs at a time. A missing node is recorded in the job's
// code and text, but the session status text is not set. Cancel clears the last finished job
// before the new one starts. The first tick runs at once, so the path request goes out now and the
// state becomes Opening_Link.
bool session_sync_begin(Session& session, const Config* config) {
    if (!session.open) return false;
    if (!config || !config->propagation_node) {
        session.sync_job.status_code = Sync_No_Node;
        session.sync_job.status_text = "No propagation node selected";
        return false;
    }
    if (session_page_busy(session) || session_send_busy(session) || session_sync_busy(session))
        return false;
    session_sync_cancel(session);
    Sync_Job& job = session.sync_job;
    job.active = true;
    job.node = *config->propagation_node;
    job.overall_deadline = session_now_ns(session) + SYNC_TIMEOUT_NS;
    job.state = State::Finding_Path;
    set_status(session, "Path requested", Sync_Path_Requested);
    sync_tick(session);
    return true;
}

void sync_tick(Session& session) {
    Sync_Job& job = session.sync_job;
    if (!job_busy(job)) return;
    const int64_t now = session_now_ns(session);
    // The overall deadline is checked before any step, so a job stuck in any state ends 60 s after
    // it began. For example, a link opened at 1 s times out at 31 s and is reopened. The new 30 s
    // step would run to 61 s, but "Sync timeout" comes at 60 s.
    if (now >= job.overall_deadline) {
        finish(session, "Sync timeout", false);
        return;
    }
    switch (job.state) {
    case State::Finding_Path:
        // The answer is not waited for: the link open asks again when needed.
        find_path(session);
        job.state = State::Opening_Link;
        set_status(session, "Establishing link", Sync_Establishing_Link);
        break;
    case State::Opening_Link: tick_opening_link(session, now); break;
    case State::Awaiting_Link: tick_awaiting_link(session, now); break;
    case State::Requesting: tick_requesting(session, now); break;
    // Idle and Finished have no work to do.
    default: break;
    }
}

// Returns true only for an event that belongs to this job's current step and link or request. Any
// other event is left unclaimed.
bool sync_handle_event(Session& session, const Rns_Event& event) {
    Sync_Job& job = session.sync_job;
    if (!job_busy(job)) return false;
    switch (event_kind(event)) {
    case Rns_Event_Kind::Link_Established:
        if (job.state != State::Awaiting_Link || !link_matches(job, event)) return false;
        // The hop count of the established link is kept as the node's path.
        path_cache_record(session.path_cache, job.node, event.hops, session_now_ns(session));
        job.state = State::Requesting;
        set_status(session, "Link established", Sync_Link_Established);
        return true;
    case Rns_Event_Kind::Link_Closed:
        if ((job.state != State::Opening_Link && job.state != State::Awaiting_Link) ||
            !link_matches(job, event))
            return false;
        // The cached path is forgotten, so a later attempt asks for a new one instead of trusting
        // it.
        path_cache_forget(session.path_cache, job.node);
        finish(session, "Link failed", false);
        return true;
    case Rns_Event_Kind::Response:
        if (job.state != State::Requesting || !response_matches(job, event)) return false;
        finish(session, "Sync complete", true);
        return true;
    case Rns_Event_Kind::Request_Failed: {
        if (job.state != State::Requesting || !response_matches(job, event)) return false;
        const std::string reason = job_reason_text(event);
        // The link library's reason is shown when it gave one, for example "Sync failed: "
        // followed by that reason.
        finish(session, reason.empty() ? "Sync request failed" : "Sync failed: " + reason, false);
        return true;
    }
    default: return false;
    }
}

bool session_sync_for_node(const Session& session, const Config* config) {
    return config && config->propagation_node && session.sync_job.node == *config->propagation_node;
}

std::string_view session_status_text_for(const Session& session, const Config* config) {
    // A sync's words about another node are hidden, but any non-sync text is always returned.
    if (session.status_text_from_sync && !session_sync_for_node(session, config)) return {};
    return session.status_text;
}

std::string session_sync_status_line(const Session& session, const Config* config) {
    if (!config || !config->propagation_node) return "Idle (no propagation node)";
    // A node never synced shows none of another node's sync.
    if (!session_sync_for_node(session, config)) return std::string(sync_status_label(Sync_Idle));
    const Sync_Job& job = session.sync_job;
    // While the job runs, or after it set a code, its latest text is shown. Only when that text is
    // empty does the result text, and then the label, stand in.
    if (!job.status_text.empty() && (job.active || job.status_code != Sync_Idle))
        return job.status_text;
    if ((job.status_code == Sync_Complete || job.status_code == Sync_Failed) &&
        !job.result_text.empty())
        return job.result_text;
    return std::string(sync_status_label(job.status_code));
}

std::string session_sync_next_retry_line(const Session& session) {
    const Sync_Job& job = session.sync_job;
    if (!job_busy(job)) return {};
    const int64_t left = job.overall_deadline - session_now_ns(session);
    if (left <= 0) return "timeout";
    // The remaining time is cut to whole seconds: 59.9 s left reads "59s".
    return std::to_string(left / 1'000'000'000) + "s";
}

int64_t session_sync_queue_len(const Session&) {
    return 0;
}
