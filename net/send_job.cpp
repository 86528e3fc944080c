// The send job's steps: routing by path and link, the single packet, the
// fall-back to propagation, and the outcome.
#include "net/send_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lxmf/wall_clock.h"
#include "net/job_link.h"
#include "net/prop_node_rule.h"
#include "net/send_job_internal.h"
#include "net/session.h"
#include "rns/link.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/peer_directory.h"

namespace {

using State = Send_Job_State;

// A job is busy only between session_send_begin setting active and complete or fail setting done
// and clearing active; a finished job stays not busy until the next begin resets it through
// session_send_cancel.
bool job_busy(const Send_Job& job) {
    return job.active && !job.done;
}

// Closes the held link, if any, through the transport, then gives the link pointer and its id
// fields to job_link_forget; used on retries, the fall-back, failure and cancel.
void drop_link(Session& session) {
    Send_Job& job = session.send_job;
    if (job.link) transport_close_link(session, job.link);
    job_link_forget(job.link, job.link_id, job.link_id_set);
}

// A fresh path step: the route starts again from finding the target.
void restart_path_step(Session& session) {
    Send_Job& job = session.send_job;
    const int64_t now = session_now_ns(session);
    // Cleared so that tick_finding_path's first request goes through session_refresh_path again
    // rather than a bare path_request.
    job.path_requested = false;
    job.state = State::Finding_Path;
    // Due at once, so the next tick may request a path without waiting out the 3-second spacing;
    // the step itself gets 45 seconds from now.
    job.next_path_request = now;
    job.step_deadline = now + SEND_PATH_STEP_NS;
}

// With no has_path hook the session refreshes the target's path now; with the hook,
// tick_finding_path only waits for it.
void refresh_target_path(Session& session) {
    if (!session.hooks.has_path) session_refresh_path(session, session.send_job.target);
}

// An override that reports links ready at once owns every link event
// until the job knows its link's id.
bool event_matches(const Session& session, const Rns_Event& event) {
    const Send_Job& job = session.send_job;
    if (job_link_matches(event, job.link_id_set, job.link_id, job.target)) return true;
    return !job.link_id_set && session.hooks.link_ready;
}

// A path step that ran out no later than the whole send is what ended it,
// however late the tick that finds both passed (a busy machine, a stopped
// process): the send says the path was not found, as an on-time tick would.
bool path_step_ran_out_first(const Send_Job& job) {
    // For example, with the path step ending at 45 s and the whole send at 60 s, a tick that first
    // runs at 70 s still fails with "path not found".
    return job.state == State::Finding_Path && job.step_deadline <= job.overall_deadline;
}

// Starts the 60-second whole-send clock only once the message is composed, so stamping time is not
// counted. An opportunistic send skips path and link and goes straight to its single packet.
void start_routing(Session& session) {
    Send_Job& job = session.send_job;
    job.overall_deadline = session_now_ns(session) + MESSAGE_SEND_TIMEOUT_NS;
    if (job.method == Opportunistic) {
        job.state = State::Sending_Opportunistic;
        send_set_status(session, "sending opportunistic...");
        return;
    }
    restart_path_step(session);
    send_set_status(session, "finding path...");
}

void complete(Session& session) {
    Send_Job& job = session.send_job;
    // Stores the outgoing copy only if it was never stored, so the conversation never gets it
    // twice.
    if (!job.persisted) {
        send_persist_out(session);
        job.persisted = true;
    }
    send_update_stored(session,
                       job.method == Direct ? Message_State::Delivered : Message_State::Sent);
    // Let go once the outcome is written, not before.
    send_claim_release(job.claim);
    session_event_push(session, Event_Sent, "", job.attempt);
    // Announces again only while the session is open and has its delivery destination.
    if (session.open && session.delivery_destination) session_announce(session);
    job.ok = true;
    job.done = true;
    // Leaving done set and active cleared makes job_busy false, so later ticks and events ignore
    // the job.
    job.active = false;
    job.state = State::Idle;
}

// Gives a failed direct or opportunistic send one more try through the configured propagation
// node, rewrapping the packed message rather than composing it again. It returns false, leaving
// the failure to stand, when the fall-back was already used or not allowed, nothing was packed, or
// no node is set.
bool try_failover(Session& session, std::string_view reason) {
    Send_Job& job = session.send_job;
    if (job.fallback_used || !job.fallback_allowed || job.packed.empty()) return false;
    if (job.method != Opportunistic && job.method != Direct) return false;
    if (!job.config || !job.config->propagation_node) return false;
    // Set before send_prepare_method because that function rewraps job.packed only when
    // fallback_used is true; it is cleared again if the rewrap fails.
    job.fallback_used = true;
    drop_link(session);
    // The propagation route gets its own single retry of a link open or link wait.
    job.retried = false;
    if (!send_prepare_method(session, Propagated, {})) {
        job.wire.clear();
        job.fallback_used = false;
        return false;
    }
    send_set_status(session, "failover to propagate (" + std::string(reason) + ")");
    // The propagation route gets a fresh 60 seconds from now.
    job.overall_deadline = session_now_ns(session) + MESSAGE_SEND_TIMEOUT_NS;
    restart_path_step(session);
    // Runs the first path-finding tick at once. If this route also fails, fail finds fallback_used
    // set and ends the send, so the recursion goes no deeper.
    send_tick(session);
    return true;
}

// Ends the send as failed unless the fall-back takes it over. The reason becomes the status text
// and the Send_Failed event, the stored copy is marked Failed, and the claim, stamp generator and
// link are let go.
void fail(Session& session, std::string_view reason) {
    if (try_failover(session, reason)) return;
    Send_Job& job = session.send_job;
    job.status_text.assign(reason);
    session_event_push(session, Event_Send_Failed, reason, job.attempt);
    job.ok = false;
    job.done = true;
    job.active = false;
    job.state = State::Idle;
    send_update_stored(session, Message_State::Failed);
    // As in complete, the claim is released only after the Failed state is written.
    send_claim_release(job.claim);
    stamp_gen_cancel(job.generator);
    drop_link(session);
}

// Runs the stamp generator for at most STAMP_TICK_BUDGET_NS per tick, within the 600-second step
// set by send_start_stamping; the whole-send deadline does not apply here.
void tick_stamping(Session& session, int64_t now) {
    Send_Job& job = session.send_job;
    if (now >= job.step_deadline) {
        fail(session, "stamp timeout");
        return;
    }
    // A stamp hold pauses the work for this tick only; the deadline above is checked first, so
    // held time still counts against it.
    if (session.stamp_hold && session.stamp_hold()) return;
    const int64_t rounds_before = job.generator.rounds_built;
    const int64_t attempts_before = job.generator.attempts;
    stamp_gen_tick(&job.generator, STAMP_TICK_BUDGET_NS);
    const Stamp_Generator& g = job.generator;
    if (!g.done) {
        // Status shows plain progress when a round was built or nothing has been tried yet, and
        // the try count when only attempts advanced; otherwise it stays as it was.
        if (g.rounds_built != rounds_before || g.attempts == 0)
            send_set_status(session, "computing stamp...");
        else if (g.attempts != attempts_before)
            send_set_status(session, "computing stamp (try " + std::to_string(g.attempts) + ")...");
        return;
    }
    if (!g.found || g.stamp.empty()) {
        fail(session, "stamp failed");
        return;
    }
    // The message is composed with a copy of the stamp; the generator is cancelled only once the
    // compose succeeds.
    const std::vector<uint8_t> stamp = g.stamp;
    if (!send_prepare_method(session, job.method, stamp)) {
        fail(session, "compose failed");
        return;
    }
    stamp_gen_cancel(job.generator);
    // Routing starts only now, and the next tick runs at once rather than waiting for the next
    // poll.
    start_routing(session);
    send_tick(session);
}

// A known path is checked before the deadline, so a path that arrives on the last tick still
// counts. Requests are spaced 3 seconds apart: the first refreshes the session's path and later
// ones send a plain path_request, so a send finding its path from 0 s asks at 0, 3, 6 s and so on
// until 45 s.
void tick_finding_path(Session& session, int64_t now) {
    Send_Job& job = session.send_job;
    if (transport_has_path(session, job.target)) {
        job.state = State::Opening_Link;
        send_set_status(session, "opening link...");
        // Re-enters the tick so the link opens in the same poll.
        send_tick(session);
        return;
    }
    if (now >= job.step_deadline) {
        fail(session, "path not found");
        return;
    }
    if (now < job.next_path_request) return;
    if (session.hooks.has_path) {
        job.path_requested = true;
        send_set_status(session, "waiting for path...");
    } else if (!job.path_requested) {
        session_refresh_path(session, job.target);
        job.path_requested = true;
        send_set_status(session, "requesting path...");
    } else {
        path_request(session.node, job.target);
        send_set_status(session, "waiting for path...");
    }
    job.next_path_request = now + SEND_PATH_REQUEST_SPACING_NS;
}

// When the link cannot be opened, the cached path is dropped and the path step starts again once;
// a second failure fails the send.
void tick_opening_link(Session& session, int64_t now) {
    Send_Job& job = session.send_job;
    Rns_Link* link = nullptr;
    Hash id{};
    if (!transport_open_link(session, job.target, link, id)) {
        path_cache_forget(session.path_cache, job.target);
        if (job.retried) {
            fail(session, "link open failed");
            return;
        }
        job.retried = true;
        restart_path_step(session);
        refresh_target_path(session);
        send_set_status(session, "link open failed, requesting path...");
        return;
    }
    job.link = link;
    // The library knows the id of every link it opens; events are matched by it.
    if (id == Hash{} && !session.hooks.open_link && link) {
        Rns_Id library_id{};
        if (link_id(link, library_id) == 0) id = library_id;
    }
    if (id != Hash{}) {
        job.link_id = id;
        job.link_id_set = true;
    }
    // The link gets 30 seconds to be established before tick_awaiting_link acts.
    job.state = State::Awaiting_Link;
    job.step_deadline = now + SEND_LINK_STEP_NS;
    send_set_status(session, "waiting for link...");
    // With a link_ready hook the link counts as established at once, and the job goes straight to
    // sending without waiting for Link_Established.
    if (session.hooks.link_ready) {
        job.state = State::Sending;
        send_set_status(session, "sending...");
    }
}

// Acts only once the 30-second link step has run out: the first time it drops the link and finds
// the path again, and the second time the send fails. A Link_Established event before then moves
// the job to Sending instead.
void tick_awaiting_link(Session& session, int64_t now) {
    Send_Job& job = session.send_job;
    if (now < job.step_deadline) return;
    if (job.retried) {
        fail(session, "link timeout");
        return;
    }
    job.retried = true;
    drop_link(session);
    restart_path_step(session);
    refresh_target_path(session);
    send_set_status(session, "link timeout, re-finding path...");
}

// One transport send over the link decides the outcome, with no retry.
void tick_sending(Session& session) {
    Send_Job& job = session.send_job;
    if (!job.link) {
        fail(session, "link missing");
        return;
    }
    // The method's wire bytes, or the packed message when no wire bytes were made.
    const std::vector<uint8_t>& bytes = job.wire.empty() ? job.packed : job.wire;
    if (transport_link_send(session, job.link, bytes))
        complete(session);
    else
        fail(session, "send failed");
}

// A single packet to the recipient's own destination, not to the target; no link is opened.
void tick_sending_opportunistic(Session& session) {
    Send_Job& job = session.send_job;
    if (job.wire.empty()) {
        fail(session, "empty opportunistic payload");
        return;
    }
    if (transport_packet_send(session, job.destination, job.wire))
        complete(session);
    else
        fail(session, "opportunistic send failed");
}

} // namespace

bool session_send_busy(const Session& session) {
    return job_busy(session.send_job);
}

uint64_t session_send_cancel(Session& session) {
    Send_Job& job = session.send_job;
    // Read before the reset below, which clears the attempt number.
    const uint64_t ended = job_busy(job) ? job.attempt : 0;
    // Marks the stored copy Failed only for a send still under way that was stored; a finished
    // send keeps its outcome.
    if (job_busy(job) && job.persisted) send_update_stored(session, Message_State::Failed);
    send_claim_release(job.claim);
    drop_link(session);
    stamp_gen_cancel(job.generator);
    job = Send_Job{};
    return ended;
}

bool session_send_begin(Session& session, const Hash& destination, std::string_view title,
                        Conversations* conversations, std::string_view content,
                        Directory* directory, const Config* config, uint8_t method,
                        const Digest& reply_to) {
    auto refuse = [&](std::string_view text) {
        session_event_push(session, Event_Send_Failed, text);
        return false;
    };
    if (!session.open) return refuse("offline");
    if (session_page_busy(session)) return refuse("page busy");
    if (session_send_busy(session)) return refuse("send busy");
    if (session_sync_busy(session)) return refuse("sync busy");
    // A method of 0 means direct delivery.
    if (method == 0) method = Direct;
    if (method == Propagated && (!config || !config->propagation_node))
        return refuse("select a propagation node first");
    // A node set by hand, or heard as something else since it was chosen, would
    // take the message and never deliver it.
    const Prop_Node_Misfit misfit =
        config && config->propagation_node
            ? propagation_node_misfit(session, directory, *config->propagation_node)
            : Prop_Node_Misfit::None;
    if (method == Propagated && misfit != Prop_Node_Misfit::None)
        return refuse("propagation node is " + std::string(prop_node_misfit_name(misfit)));

    // Claimed before the message is ever written as sending, or not sent:
    // another program reading it unclaimed would take it for one whose
    // sender has gone and fail it while it is still on its way.
    Send_Claim claim;
    // A claim is taken only when both conversations and a configuration are given.
    if (conversations && config) {
        // Cleared first, so a claim failure that set no errno is reported as EIO.
        errno = 0;
        if (!conversation_send_claim(claim, *config, destination)) {
            const int error = errno != 0 ? errno : EIO;
            return refuse("not sent: cannot write sending/: " + std::string(std::strerror(error)));
        }
    }

    // Clears what the previous, finished job left before the fields are filled in; the new claim
    // is held only locally until the next line.
    session_send_cancel(session);
    Send_Job& job = session.send_job;
    job.claim = claim;
    // Pre-incremented, so send numbers start at 1 and 0 can stand for no send in
    // session_send_cancel.
    job.attempt = ++session.sends_begun;
    job.active = true;
    job.destination = destination;
    job.target = destination;
    job.title.assign(title);
    job.content.assign(content);
    job.conversations = conversations;
    job.directory = directory;
    job.config = config;
    job.method = static_cast<Delivery_Method>(method);
    job.reply_to = reply_to;
    job.reply_to_set = reply_to != Digest{};
    job.stored_serial = 0;
    job.fallback_allowed = config && config->try_propagation_on_send_fail &&
                           config->propagation_node.has_value() && misfit == Prop_Node_Misfit::None;
    // With no directory or no known cost, the cost is 0 and the message is composed without a
    // stamp.
    job.stamp_cost = directory ? directory_stamp_cost(*directory, destination).value_or(0) : 0;
    // One time for the stored copy and the message itself.
    job.message_time = wall_clock_seconds();

    // The copy is stored as Sending before any compose and is found later by stored_serial.
    send_persist_out(session);
    job.persisted = true;
    auto fail_at_start = [&](std::string_view text) {
        send_update_stored(session, Message_State::Failed);
        // Cleared first so that session_send_cancel sees no busy job and does not mark the stored
        // copy Failed a second time; the refusal then carries no send number.
        job.active = false;
        session_send_cancel(session);
        return refuse(text);
    };
    // With a cost, composing waits for the stamp; tick_stamping composes and starts routing once
    // the stamp is found.
    if (job.stamp_cost > 0) {
        if (!send_start_stamping(session)) return fail_at_start("stamp start failed");
        send_tick(session);
        return true;
    }
    if (!send_prepare_method(session, job.method, {})) return fail_at_start("compose failed");
    start_routing(session);
    send_tick(session);
    return true;
}

void send_tick(Session& session) {
    Send_Job& job = session.send_job;
    if (!job_busy(job)) return;
    const int64_t now = session_now_ns(session);
    // Skipped while stamping: that step has its own deadline, and overall_deadline is still 0
    // until start_routing sets it, so the check would fail the send at once.
    if (job.state != State::Stamping && now >= job.overall_deadline &&
        !path_step_ran_out_first(job)) {
        fail(session, "link timeout");
        return;
    }
    switch (job.state) {
    case State::Stamping: tick_stamping(session, now); break;
    case State::Finding_Path: tick_finding_path(session, now); break;
    case State::Opening_Link: tick_opening_link(session, now); break;
    case State::Awaiting_Link: tick_awaiting_link(session, now); break;
    case State::Sending: tick_sending(session); break;
    case State::Sending_Opportunistic: tick_sending_opportunistic(session); break;
    default: break;
    }
}

// Returns true only for a link event this busy job takes, so session_poll does not hand it to the
// sync or general handlers.
bool send_handle_event(Session& session, const Rns_Event& event) {
    Send_Job& job = session.send_job;
    if (!job_busy(job)) return false;
    switch (event_kind(event)) {
    case Rns_Event_Kind::Link_Established:
        if (job.state != State::Awaiting_Link || !event_matches(session, event)) return false;
        // The hop count of an established link is recorded for the target.
        path_cache_record(session.path_cache, job.target, event.hops, session_now_ns(session));
        job.state = State::Sending;
        send_set_status(session, "sending...");
        return true;
    case Rns_Event_Kind::Link_Closed: {
        if ((job.state != State::Opening_Link && job.state != State::Awaiting_Link) ||
            !event_matches(session, event))
            return false;
        path_cache_forget(session.path_cache, job.target);
        const std::string reason = job_reason_text(event);
        // A close saying the destination is unknown or not found sends the job back to path
        // finding even after a retry; only the whole-send deadline bounds these. Any other close
        // gets one retry before failing.
        const bool path_gone = reason.find("unknown destination") != std::string::npos ||
                               reason.find("not found") != std::string::npos;
        if (!job.retried || path_gone) {
            job.retried = true;
            drop_link(session);
            restart_path_step(session);
            refresh_target_path(session);
            send_set_status(session, "waiting for path (" +
                                         (reason.empty() ? std::string("link failed") : reason) +
                                         ")...");
        } else {
            fail(session, reason.empty() ? "cannot establish link" : "link failed " + reason);
        }
        return true;
    }
    default: return false;
    }
}
