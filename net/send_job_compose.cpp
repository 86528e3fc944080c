// The send job's message: composing and stamping it, the bytes each method
// sends, and keeping the stored copy in step.
#include "net/send_job_internal.h"

#include "lxmf/propagate.h"
#include "net/session.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

// Only a reply-to that is set, meaning not all zero bytes, adds the field.
void attach_reply_to(const Send_Job& job, Lxmf_Message& message) {
    if (!job.reply_to_set) return;
    message.fields[REPLY_TO_FIELD] = value_of_bin(job.reply_to);
}

void fill_message(const Send_Job& job, uint8_t method, Lxmf_Message& message) {
    message_init(message);
    message.destination_hash = job.destination;
    message.title = job.title;
    message.content = job.content;
    message.method = static_cast<Delivery_Method>(method);
    // The time fixed at the start is used, so every compose of this message carries the same time.
    message.timestamp = job.message_time;
    attach_reply_to(job, message);
}

// The message built again from the job, with the stamp when one is given.
bool compose_with_stamp(Session& session, uint8_t method, std::span<const uint8_t> stamp,
                        Lxmf_Message& out) {
    fill_message(session.send_job, method, out);
    out.stamp.assign(stamp.begin(), stamp.end());
    // On failure the message is destroyed and reset, so the caller holds nothing left to free.
    if (message_pack(out, &session.router.identity, 0, {})) return true;
    message_destroy(out);
    out = Lxmf_Message{};
    return false;
}

} // namespace

// Direct sends the packed message as it is; opportunistic sends only its propagation body to the
// recipient; propagated encrypts that body for the recipient, wraps it with the packed message,
// and sends to the configured node. An empty body or wrap, a failed encryption, or an unknown
// method returns false with wire left empty.
bool send_wire_from_packed(Session& session, uint8_t method, std::span<const uint8_t> packed,
                           Hash& target, std::vector<uint8_t>& wire) {
    const Send_Job& job = session.send_job;
    wire.clear();
    switch (method) {
    case Opportunistic: {
        const auto body = propagation_body(packed);
        if (body.empty()) return false;
        target = job.destination;
        wire.assign(body.begin(), body.end());
        return true;
    }
    case Direct:
        target = job.destination;
        wire.assign(packed.begin(), packed.end());
        return true;
    case Propagated: {
        if (!job.config || !job.config->propagation_node) return false;
        const auto body = propagation_body(packed);
        if (body.empty()) return false;
        std::vector<uint8_t> encrypted;
        if (!transport_encrypt(session, job.destination, body, encrypted)) return false;
        wire = pack_propagation_payload(packed, encrypted);
        if (wire.empty()) return false;
        target = *job.config->propagation_node;
        return true;
    }
    default: return false;
    }
}

// The message id is taken from the message without a stamp, and the generator works on that id at
// the job's stamp cost; the stamp gets a 600-second step.
bool send_start_stamping(Session& session) {
    Send_Job& job = session.send_job;
    Lxmf_Message message;
    fill_message(job, job.method, message);
    bool ok = message_assign_id(message, &session.router.identity);
    if (ok) {
        job.message_id = message.message_id;
        job.message_time = message.timestamp;
        ok = stamp_gen_begin(job.generator, job.message_id, job.stamp_cost, STAMP_WORKBLOCK_ROUNDS);
    }
    // Destroyed on both paths, since only the id and time are kept.
    message_destroy(message);
    if (!ok) return false;
    job.state = Send_Job_State::Stamping;
    job.step_deadline = session_now_ns(session) + SEND_STAMP_TIMEOUT_NS;
    send_set_status(session, "computing stamp...");
    return true;
}

// Job fields change only when both the compose and the wrap succeed, so a failure leaves the
// earlier method, target and bytes as they were.
bool send_prepare_method(Session& session, uint8_t method, std::span<const uint8_t> stamp) {
    Send_Job& job = session.send_job;
    Hash target{};
    std::vector<uint8_t> wire;
    if (!job.packed.empty() && job.fallback_used) {
        // The fall-back sends the message already made; only its wrapping changes.
        if (!send_wire_from_packed(session, method, job.packed, target, wire)) return false;
    } else {
        Lxmf_Message message;
        if (!compose_with_stamp(session, method, stamp, message)) return false;
        const bool ok = send_wire_from_packed(session, method, message.packed, target, wire);
        if (ok) {
            job.packed = message.packed;
            job.message_id = message.message_id;
            job.message_time = message.timestamp;
            // A message counts as stamped only when it was packed with a non-empty stamp.
            job.stamped = !message.stamp.empty();
        }
        message_destroy(message);
        if (!ok) return false;
    }
    job.method = static_cast<Delivery_Method>(method);
    job.target = target;
    job.wire = std::move(wire);
    return true;
}

void send_persist_out(Session& session) {
    Send_Job& job = session.send_job;
    // Nothing is stored without both a directory and conversations; stored_serial then stays 0,
    // and send_update_stored does nothing.
    if (!job.directory || !job.conversations) return;
    Stored_Message stored{};
    stored.id = job.message_id;
    stored.direction = Message_Direction::Outgoing;
    stored.title = job.title;
    stored.content = job.content;
    stored.timestamp = job.message_time;
    stored.method = job.method;
    stored.verified = true;
    stored.stamped = job.stamped;
    // Hops and the display name are read from the directory at the moment of storing.
    stored.hops = directory_hops(*job.directory, job.destination);
    stored.state = Message_State::Sending;
    stored.reply_to = job.reply_to;
    stored.has_reply_to = job.reply_to_set;
    const std::string name = directory_label(*job.directory, job.destination);
    conversations_add_message(*job.conversations, job.destination, std::move(stored), name);
    // Found later by its serial: what a save merges from another process on
    // the same data directory may go before it.
    const int64_t index = conversations_find(*job.conversations, job.destination);
    job.stored_serial =
        job.conversations->items[static_cast<std::size_t>(index)].messages.back().serial;
    // Written to disk only when a configuration is given; otherwise the copy exists only in
    // memory.
    if (job.config) conversations_save_peer(*job.conversations, *job.config, job.destination);
}

void send_update_stored(Session& session, Message_State state) {
    Send_Job& job = session.send_job;
    // Does nothing before anything was stored or once the conversation is gone.
    if (!job.conversations || job.stored_serial == 0) return;
    const int64_t index = conversations_find(*job.conversations, job.destination);
    if (index < 0) return;
    const int64_t position = conversation_message_position(
        job.conversations->items[static_cast<std::size_t>(index)], job.stored_serial);
    // Saved only when the update reports that it applied and a configuration is given.
    if (conversations_update_message(*job.conversations, job.destination, position,
                                     job.message_id, state) &&
        job.config)
        conversations_save_peer(*job.conversations, *job.config, job.destination);
}

void send_set_status(Session& session, std::string_view text) {
    // Kept on the job as well as in the session's status line.
    session.send_job.status_text.assign(text);
    session_set_status_text(session, text);
}
