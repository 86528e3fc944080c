// The message send job: the session's one slot through which an outgoing
// LXMF message leaves the node, directly, opportunistically or through a
// propagation node, with one fall-back to propagation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lxmf/delivery_method.h"
#include "lxmf/hex.h"
#include "lxmf/stamp.h"
#include "rns/event.h"
#include "rns/util.h"
#include "store/send_claim.h"

struct Config;
struct Conversations;
struct Directory;
struct Session;

constexpr int64_t MESSAGE_SEND_TIMEOUT_NS = 60'000'000'000;
constexpr int64_t SEND_STAMP_TIMEOUT_NS = 600'000'000'000;
constexpr int64_t SEND_PATH_STEP_NS = 45'000'000'000;
constexpr int64_t SEND_LINK_STEP_NS = 30'000'000'000;
constexpr int64_t SEND_PATH_REQUEST_SPACING_NS = 3'000'000'000;

enum class Send_Job_State : int64_t {
    Idle = 0,
    Stamping = 1,
    Finding_Path = 2,
    Opening_Link = 3,
    Awaiting_Link = 4,
    Sending = 5,
    Sending_Opportunistic = 6,
};

struct Send_Job {
    // The send's number (Session::sends_begun when it began); its outcome
    // events carry it.
    uint64_t attempt = 0;
    // The claim on the conversation while the send runs.
    Send_Claim claim;
    bool active = false;
    bool done = false;
    bool ok = false;
    Send_Job_State state = Send_Job_State::Idle;
    // The recipient's lxmf.delivery destination.
    Hash destination{};
    // Where the bytes go: the destination, or the propagation node.
    Hash target{};
    std::string title;
    std::string content;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> wire;
    Digest message_id{};
    // Seconds since the epoch; fixed when the send starts, so that the stored
    // message, the stamp and the packed message share one time.
    double message_time = 0;
    bool stamped = false;
    int64_t stamp_cost = 0;
    Stamp_Generator generator;
    Delivery_Method method{};
    bool fallback_allowed = false;
    bool fallback_used = false;
    Rns_Link* link = nullptr;
    Hash link_id{};
    bool link_id_set = false;
    int64_t overall_deadline = 0;
    int64_t step_deadline = 0;
    bool retried = false;
    bool path_requested = false;
    bool persisted = false;
    Digest reply_to{};
    bool reply_to_set = false;
    // The stored copy's serial: a merge may move it (0: none stored).
    uint64_t stored_serial = 0;
    int64_t next_path_request = 0;
    std::string status_text;
    // Borrowed; they must outlive the job.
    Conversations* conversations = nullptr;
    Directory* directory = nullptr;
    const Config* config = nullptr;
};

// Starts a send; a reply-to of all zero bytes answers no message. Every
// refusal pushes Send_Failed with its reason and no send number and returns
// false; a send begun ends with Sent or Send_Failed carrying its number.
// With conversations and a configuration, a send whose conversation cannot
// be claimed (a full disk) is refused before anything is stored.
bool session_send_begin(Session& session, const Hash& destination, std::string_view title,
                        Conversations* conversations, std::string_view content,
                        Directory* directory, const Config* config, uint8_t method,
                        const Digest& reply_to);
bool session_send_busy(const Session& session);
// Releases the job and its link. A send still under way ends there: its
// stored message becomes Failed, since nothing will finish it. Pushes no
// event (closing clears them): returns the number of the send it ended, 0
// when none was under way.
uint64_t session_send_cancel(Session& session);

bool send_handle_event(Session& session, const Rns_Event& event);
void send_tick(Session& session);

// The target and the bytes to send for a method, from the packed message;
// false when the method cannot carry it.
bool send_wire_from_packed(Session& session, uint8_t method, std::span<const uint8_t> packed,
                           Hash& target, std::vector<uint8_t>& wire);
