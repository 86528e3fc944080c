// The node's presence on the network: one library node with one identity,
// its lxmf.delivery and nomadnetwork.node destinations, the event ring and
// status text, the path cache, the three single-slot jobs and the page
// server, driven by one poll per main-loop pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lxmf/identity.h"
#include "lxmf/router.h"
#include "net/interfaces.h"
#include "net/page_job.h"
#include "net/page_server.h"
#include "net/path_cache.h"
#include "net/paths.h"
#include "net/save_trouble.h"
#include "net/send_job.h"
#include "net/session_event.h"
#include "net/sync_job.h"
#include "net/transport.h"
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/identity.h"
#include "rns/node.h"

struct Config;
struct Conversations;
struct Directory;

// Event payloads land here: room for the largest payload a job accepts
// (16 MiB) and one byte more, so that an oversized one is seen as such.
// The buffer is not filled when made: its pages are touched only as payloads
// arrive, which keeps start-up short and the resident memory small.
constexpr std::size_t POLL_BUFFER_BYTES = 16 * 1024 * 1024 + 1;
constexpr int64_t ANNOUNCE_INTERVAL_DEFAULT_SEC = 360;
constexpr int64_t ANNOUNCE_INTERVAL_MIN_SEC = 30;
constexpr std::string_view REQUIRED_LIBRNS_VERSION = "1.5";

struct Session {
    Rns_Node* node = nullptr;
    Rns_Identity* rns_identity = nullptr;
    Rns_Destination* delivery_destination = nullptr;
    Rns_Destination* node_destination = nullptr;
    Lxmf_Identity identity{};
    Lxmf_Router router{};
    bool open = false;
    int64_t announce_interval_ns = 0;
    int64_t last_announce_ns = 0;
    std::string status_text;
    // status_text is the sync job's latest: it speaks of the job's node.
    bool status_text_from_sync = false;
    std::array<Session_Event, SESSION_EVENT_CAPACITY> events{};
    int64_t event_head = 0;
    int64_t event_count = 0;
    int64_t announces_sent = 0;
    Path_Cache path_cache{};
    Page_Job page_job{};
    Send_Job send_job{};
    Transport_Hooks hooks{};
    Sync_Job sync_job{};
    Page_Server page_server{};
    // A message was added to the conversations in this pass; they are saved
    // when the pass ends.
    bool messages_stored = false;
    // When a failed conversation save is tried again; 0 when none failed.
    int64_t save_retry_ns = 0;
    Save_Trouble conversation_trouble;
    // When the peer file is next looked at for a save it owes (net/peer_saves.h),
    // and how many of the directory's failed writes were taken in.
    int64_t peer_save_check_ns = 0;
    int64_t peer_failures_seen = 0;
    Save_Trouble peer_trouble;
    // POLL_BUFFER_BYTES, made by session_create; see session_poll_buffer.
    std::unique_ptr<uint8_t[]> poll_buffer;
    // Monotonic time in nanoseconds; the steady clock when unset. It is the
    // session's surroundings, not its state: closing keeps it.
    std::function<int64_t()> clock;
    // While it answers true the stamp search waits, its deadline still
    // running: tests hold it to see a send while it stamps, whatever the
    // build's speed. Kept by closing, as the clock is.
    std::function<bool()> stamp_hold;
    // Sends begun over the program's life, which is the number of the last
    // one; each send's number tells its outcome from another's. Kept by
    // closing, so a send after a restart is never taken for one before it.
    uint64_t sends_begun = 0;
};

int64_t session_now_ns(const Session& session);
// The poll buffer, made when missing.
std::span<uint8_t> session_poll_buffer(Session& session);

bool session_create(Session& session, const Config& config, std::string_view display_name,
                    bool serve);
bool session_start(Session& session);
// One pass of network work. The directory, the conversations and the
// configuration may be absent; without a configuration nothing is saved.
// The messages received in the pass are saved when its events are drained.
void session_poll(Session& session, Directory* directory, Conversations* conversations,
                  const Config* config, bool announce);
void session_announce(Session& session);
void session_close(Session& session);
bool session_restart(Session& session, const Config& config);
void session_set_display_name(Session& session, std::string_view name);
void session_set_announce_interval(Session& session, int64_t seconds);
std::string session_delivery_hash_hex(const Session& session);
std::string session_identity_hash_hex(const Session& session);
// "hot:%d cold:%d lxmf:%d nodes:%d ann:%d"
std::string session_stats_line(const Session& session, const Directory& directory);
// The app data of the nomadnetwork.node announces: the display name as it
// is; nothing when it is empty.
std::vector<uint8_t> node_announce_app_data(std::string_view display_name);
std::vector<uint8_t> bytes_clone(std::span<const uint8_t> bytes);
