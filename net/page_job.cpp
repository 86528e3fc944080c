// The page and file fetch: path, link, request, response, each step bounded
// by a deadline on the session's clock.
#include <algorithm>

#include "net/job_link.h"
#include "net/page_server.h"
#include "net/session.h"
#include "rns/link.h"

namespace {

using State = Page_Job_State;

// A finished job has active cleared and done set; busy means started and not yet finished.
bool job_busy(const Page_Job& job) {
    return job.active && !job.done;
}

void drop_link(Page_Job& job) {
    job_link_drop(job.link, job.link_id, job.link_id_known);
}

std::string hex_of(const Page_Job& job) {
    return hash_hex(job.destination);
}

bool link_matches(const Page_Job& job, const Rns_Event& event) {
    return job_link_matches(event, job.link_id_known, job.link_id, job.destination);
}

bool request_matches(const Page_Job& job, const Rns_Event& event) {
    const auto id = event_request_id(event);
    // An event matches unless the job knows its request id and the event carries a different,
    // non-empty one. Events without an id, and any event before the request is sent, are accepted.
    return !(job.request_id_known && !id.empty() && !bytes_equal(id, job.request_id));
}

bool is_file_not_found(std::span<const uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Only a response exactly equal to FILE_NOT_FOUND counts as a miss; a file whose contents
    // merely begin with that text is kept.
    return text == FILE_NOT_FOUND;
}

// Back to path finding after a link that failed to open or never came up.
void retry_link(Session& session, std::string_view text) {
    Page_Job& job = session.page_job;
    // link_retried allows a single retry, because the open and await steps fail outright once it
    // is set. Clearing path_refreshed makes the next path attempt refresh the cached path again
    // before plain requests.
    job.link_retried = true;
    job.path_refreshed = false;
    drop_link(job);
    job.state = State::Finding_Path;
    // The path step gets a fresh deadline but overall_deadline is unchanged, so a late retry can
    // still end by the overall timeout in page_tick.
    job.step_deadline = session_now_ns(session) + PAGE_PATH_STEP_NS;
    session_refresh_path(session, job.destination);
    page_set_status(session, text);
}

void complete(Session& session, const Rns_Event& event, bool by_resource) {
    Page_Job& job = session.page_job;
    const auto data = event_data(event);
    if (data.empty()) {
        // The failure text depends on how the answer came: "file empty" by resource, "empty" for a
        // file answered inline, "page empty" for a page.
        page_fail(session, by_resource ? "file empty" : (job.file ? "empty" : "page empty"));
        return;
    }
    // The server's answer to a missing file is a text, not the file.
    if (job.file && !by_resource && is_file_not_found(data)) {
        page_fail(session, "file not found");
        return;
    }
    const std::size_t limit = job.file ? FILE_MAX_BYTES : PAGE_MAX_BYTES;
    // Data past the kind's limit is cut and flagged, and event.truncated also flags an answer the
    // library cut. Example: a 300 KiB page against 256 KiB keeps 262144 bytes and sets truncated.
    const bool truncated = data.size() > limit || event.truncated != 0;
    const std::size_t kept = std::min(data.size(), limit);
    // received and total are set equal, so for a file the progress line reads 100% after
    // completion.
    job.received = job.total = static_cast<int64_t>(kept);
    job.response_data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
    job.ok = true;
    job.truncated = truncated;
    job.done = true;
    job.active = false;
    job.state = State::Idle;
    // The link is closed once the answer is in; the job stays done with its data until
    // session_page_take.
    drop_link(job);

    if (!job.file) {
        page_set_status(session, truncated ? "page ok truncated" : "page " + job.path);
    } else if (!truncated) {
        page_set_status(session, "saved " + job.download_name);
    } else if (by_resource) {
        page_set_status(session, job.download_name + " truncated");
    } else {
        // For a truncated inline file answer the progress line is used, which here gives the name,
        // 100% and the mean rate.
        page_set_status(session, session_file_progress_line(session) + " truncated");
    }
}

void tick_finding_path(Session& session, int64_t now) {
    Page_Job& job = session.page_job;
    bool found = false;
    // found is set when the session knows a path; the link step then starts in this same call
    // through the nested page_tick.
    session_find_path(session, job.destination, true, found);
    if (found) {
        job.state = State::Opening_Link;
        page_set_status(session, "opening link to " + hex_of(job) + "...");
        page_tick(session);
        return;
    }
    // The path step can give up before the overall deadline: it has 45 s from begin or retry,
    // against 90 s for the whole fetch.
    if (now >= job.step_deadline) {
        page_fail(session, "path not found");
        return;
    }
    // Attempts are spaced by PAGE_PATH_REQUEST_SPACING_NS, which allows at most 15 in one 45 s
    // step. The first attempt refreshes the session's path and later ones only ask the network.
    if (now < job.next_path_request) return;
    if (!job.path_refreshed) {
        session_refresh_path(session, job.destination);
        job.path_refreshed = true;
        page_set_status(session, "refreshing path for " + hex_of(job) + "...");
    } else {
        path_request(session.node, job.destination);
        page_set_status(session, "waiting for path to " + hex_of(job) + "...");
    }
    job.next_path_request = now + PAGE_PATH_REQUEST_SPACING_NS;
}

void tick_opening_link(Session& session, int64_t now) {
    Page_Job& job = session.page_job;
    Rns_Link* link = nullptr;
    // A failed open forgets the cached path so that the retry looks it up afresh; a second failure
    // ends the job.
    if (link_open(session.node, job.destination, link) != 0 || !link) {
        path_cache_forget(session.path_cache, job.destination);
        if (job.link_retried) {
            page_fail(session, "cannot open link");
            return;
        }
        retry_link(session, "link open failed, re-finding path...");
        return;
    }
    job.link = link;
    // If the library gives no id, the job keeps matching link events by destination.
    job_link_take_id(link, job.link_id, job.link_id_known);
    job.state = State::Awaiting_Link;
    // The link step has its own 30 s deadline, counted from when the open call returned.
    job.step_deadline = now + PAGE_LINK_STEP_NS;
    page_set_status(session, "waiting for link to " + hex_of(job) + "...");
}

void tick_awaiting_link(Session& session, int64_t now) {
    Page_Job& job = session.page_job;
    // Only the deadline is checked here; Link_Established and Link_Closed events move this state
    // on.
    if (now < job.step_deadline) return;
    path_cache_forget(session.path_cache, job.destination);
    if (job.link_retried) {
        page_fail(session, "link timeout");
        return;
    }
    retry_link(session, "link timeout, re-finding path...");
}

void tick_requesting(Session& session, int64_t now) {
    Page_Job& job = session.page_job;
    const int64_t left_ms = (job.overall_deadline - now) / 1'000'000;
    // The library timeout is the time left before overall_deadline, clamped to at least 1 s and at
    // most INT32_MAX ms. Example: 12.5 s left gives 12500 ms, and 0.4 s left gives 1000 ms.
    const int32_t timeout_ms = static_cast<int32_t>(std::clamp<int64_t>(left_ms, 1000, INT32_MAX));
    Rns_Id id{};
    if (link_request(session.node, job.link, job.path, job.request_data, timeout_ms, id) != 0) {
        page_fail(session, "page request failed");
        return;
    }
    // From here on, responses and failures must carry this id, or none, to be taken as the job's.
    job.request_id = id;
    job.request_id_known = true;
    job.state = State::Awaiting_Response;
    page_set_status(session, "waiting for " + job.path + "...");
}

} // namespace

bool session_page_busy(const Session& session) {
    return job_busy(session.page_job);
}

void session_page_cancel(Session& session) {
    // The link is closed before the reset, because the fresh Page_Job would otherwise lose the
    // only pointer to an open link.
    drop_link(session.page_job);
    session.page_job = Page_Job{};
}

void page_set_status(Session& session, std::string_view text) {
    // The job keeps its own copy of the status, and session_page_take pushes it as the final
    // event.
    session.page_job.status_text.assign(text);
    session_set_status_text(session, text);
}

void page_fail(Session& session, std::string_view text) {
    Page_Job& job = session.page_job;
    job.status_text.assign(text);
    // Pushes Page_Failed at once and keeps the text as status_text; session_page_take pushes the
    // kept text again as Page_Failed when the result is taken.
    session_event_push(session, Event_Page_Failed, text);
    job.ok = false;
    job.done = true;
    job.active = false;
    job.state = State::Idle;
    drop_link(job);
}

bool session_page_begin(Session& session, const Hash& destination, std::string_view path,
                        bool identify, std::span<const uint8_t> request_data) {
    // The offline refusal comes before the cancel, so a running job survives it.
    if (!session.open) {
        session_event_push(session, Event_Error, "offline");
        return false;
    }
    // The old job is cancelled before the path check, so even a refused bad path ends a running
    // fetch.
    session_page_cancel(session);
    if (!page_request_path(path)) {
        session_event_push(session, Event_Page_Failed, "bad path");
        return false;
    }
    Page_Job& job = session.page_job;
    const int64_t now = session_now_ns(session);
    job.active = true;
    // page_request_path admits only /page/ and /file/, so any path that is not a file here is a
    // page.
    job.file = path.starts_with("/file/");
    job.destination = destination;
    job.path.assign(path);
    job.download_name.assign(page_download_name(path));
    job.started = now;
    job.request_data.assign(request_data.begin(), request_data.end());
    job.identify = identify;
    job.overall_deadline = now + PAGE_FETCH_TIMEOUT_NS;
    job.state = State::Finding_Path;
    job.step_deadline = now + PAGE_PATH_STEP_NS;
    // Setting next_path_request to now lets the first path attempt go out in the page_tick below.
    job.next_path_request = now;
    if (job.file)
        page_set_status(session, job.download_name + "  finding path...");
    else
        page_set_status(session, "finding path for " + hex_of(job) + "...");
    // The first tick runs at once, so a path already known leads straight to opening the link.
    page_tick(session);
    return true;
}

void page_tick(Session& session) {
    Page_Job& job = session.page_job;
    if (!job_busy(job)) return;
    const int64_t now = session_now_ns(session);
    // The overall deadline is checked before each step's work, and its text names the step in
    // progress. Requesting and Awaiting_Response time out as "page timeout" even for files.
    if (now >= job.overall_deadline) {
        switch (job.state) {
        case State::Finding_Path: page_fail(session, "path not found (timeout)"); break;
        case State::Opening_Link:
        case State::Awaiting_Link: page_fail(session, "link timeout"); break;
        default: page_fail(session, "page timeout"); break;
        }
        return;
    }
    switch (job.state) {
    case State::Finding_Path: tick_finding_path(session, now); break;
    case State::Opening_Link: tick_opening_link(session, now); break;
    case State::Awaiting_Link: tick_awaiting_link(session, now); break;
    case State::Requesting: tick_requesting(session, now); break;
    // Idle and Awaiting_Response advance only through events.
    default: break;
    }
}

bool page_handle_event(Session& session, const Rns_Event& event) {
    Page_Job& job = session.page_job;
    // Returns true only for events it claims; false leaves an event to the other handlers.
    if (!job_busy(job)) return false;
    const State state = job.state;
    switch (event_kind(event)) {
    case Rns_Event_Kind::Link_Established:
        if (state != State::Awaiting_Link || !link_matches(job, event)) return false;
        // The hop count and the current time go into the path cache, where the path step looks
        // them up on later fetches.
        path_cache_record(session.path_cache, job.destination, event.hops, session_now_ns(session));
        page_set_status(session, job.identify
                                     ? "linked (identify pending: no librns API) requesting..."
                                     : "requesting " + job.path + "...");
        job.state = State::Requesting;
        return true;
    case Rns_Event_Kind::Link_Closed: {
        // A close is claimed only before the link is up; from Requesting on, a close is not
        // handled here.
        if ((state != State::Opening_Link && state != State::Awaiting_Link) ||
            !link_matches(job, event))
            return false;
        path_cache_forget(session.path_cache, job.destination);
        const std::string reason = job_reason_text(event);
        page_fail(session, reason.empty() ? "cannot establish link" : "link failed: " + reason);
        return true;
    }
    case Rns_Event_Kind::Response:
        if (state != State::Awaiting_Response || !request_matches(job, event)) return false;
        complete(session, event, false);
        return true;
    case Rns_Event_Kind::Request_Failed: {
        // Failures are also taken while Requesting, matching any id, because the request id is
        // known only after link_request returns.
        if ((state != State::Requesting && state != State::Awaiting_Response) ||
            !request_matches(job, event))
            return false;
        const std::string kind = job.file ? "file" : "page";
        const std::string reason = job_reason_text(event);
        page_fail(session,
                  reason.empty() ? kind + " request failed" : kind + " request failed: " + reason);
        return true;
    }
    // Resources come on the job's link only: others are LXMF messages
    // delivered to this node, not the download.
    case Rns_Event_Kind::Resource_Progress:
        // Progress only changes the status text; received stays 0 until completion, so the
        // progress line shows no byte count meanwhile.
        if (!job.file || state != State::Awaiting_Response || !link_matches(job, event) ||
            !request_matches(job, event))
            return false;
        page_set_status(session, job.download_name + "  transferring...");
        return true;
    case Rns_Event_Kind::Resource_Concluded:
        // Concluded is accepted in Requesting as well as Awaiting_Response, so a resource that
        // finishes before the state moves on still completes the job.
        if (!job.file || (state != State::Requesting && state != State::Awaiting_Response) ||
            !link_matches(job, event) || !request_matches(job, event))
            return false;
        complete(session, event, true);
        return true;
    default: return false;
    }
}

bool session_page_take(Session& session, Page_Result& result) {
    // The result is cleared first, so a job that is not done yields an empty, untaken result.
    result = Page_Result{};
    Page_Job& job = session.page_job;
    if (!job.done) return false;
    result.destination = job.destination;
    result.path = job.path;
    // The data is moved out and the job then reset, so a second take returns false with nothing.
    result.data = std::move(job.response_data);
    result.ok = job.ok;
    result.file = job.file;
    result.truncated = job.truncated;
    const std::string status = std::move(job.status_text);
    const bool ok = job.ok;
    drop_link(job);
    job = Page_Job{};
    // A job whose status text is empty pushes no event.
    if (!status.empty())
        session_event_push(session, ok ? Event_Page_Ok : Event_Page_Failed, status);
    result.taken = true;
    // Returns the file flag, not success: a failed file fetch returns true and a successful page
    // returns false.
    return result.file;
}
