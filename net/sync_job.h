// The propagation sync job: the session's one slot through which the node
// sends the message-list request "/get" to its chosen propagation node.
// It reports through its status texts only, never by a session event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lxmf/hex.h"
#include "rns/event.h"
#include "rns/util.h"

struct Config;
struct Session;

constexpr int64_t SYNC_TIMEOUT_NS = 60'000'000'000;
constexpr int64_t SYNC_STEP_NS = 30'000'000'000;
constexpr int32_t SYNC_REQUEST_TIMEOUT_MS = 30'000;
constexpr std::string_view SYNC_REQUEST_PATH = "/get";

enum class Sync_Job_State : int64_t {
    Idle = 0,
    Finding_Path = 1,
    Opening_Link = 2,
    Awaiting_Link = 3,
    Requesting = 4,
    Finished = 5,
};

enum Sync_Status : int64_t {
    Sync_Idle = 0,
    Sync_Path_Requested = 1,
    Sync_Establishing_Link = 2,
    Sync_Link_Established = 3,
    Sync_Request_Sent = 4,
    Sync_Complete = 5,
    Sync_Failed = 6,
    Sync_No_Node = 7,
};

struct Sync_Job {
    bool active = false;
    bool done = false;
    bool ok = false;
    Sync_Job_State state = Sync_Job_State::Idle;
    int64_t status_code = Sync_Idle;
    Hash node{};
    Rns_Link* link = nullptr;
    // Once known, link events are matched by it rather than by the node.
    Rns_Id link_id{};
    bool link_id_known = false;
    Rns_Id request_id{};
    bool request_sent = false;
    int64_t overall_deadline = 0;
    int64_t step_deadline = 0;
    bool retried = false;
    std::string status_text;
    std::string result_text;
};

bool session_sync_begin(Session& session, const Config* config);
bool session_sync_busy(const Session& session);
// Closes the link and zeroes the job, status code included.
void session_sync_cancel(Session& session);
// The job's texts belong to the node it ran with: true when that is the
// configured propagation node.
bool session_sync_for_node(const Session& session, const Config* config);
// The session's status text, or nothing when it is a sync's word about a
// node other than the configured one.
std::string_view session_status_text_for(const Session& session, const Config* config);
// The configured node's sync state: "Idle" for a node no sync ran with.
std::string session_sync_status_line(const Session& session, const Config* config);
// Whole seconds left ("%ds", or "timeout") while the job runs; else empty.
std::string session_sync_next_retry_line(const Session& session);
int64_t session_sync_queue_len(const Session& session);
// "Idle", "Path requested", ...; "Idle" for an unknown code.
std::string_view sync_status_label(int64_t code);

bool sync_handle_event(Session& session, const Rns_Event& event);
void sync_tick(Session& session);
// The body of "/get": a msgpack array of two nils.
std::vector<uint8_t> sync_get_list_payload();
