/*
 * Ties a session's life to the network library: creation builds the node, the RNS identity and the
 * lxmf delivery and nomadnetwork node destinations, start brings the node online and announces,
 * and close cancels the jobs before destroying the destinations and node and zeroing the record.
 * Polling drains the library's events without waiting, offering each in turn to the page, send and
 * sync handlers and only then to the general one, before saving, ticking each job and publishing
 * path hops. Time comes from an injected clock or the steady clock, so job deadlines never move
 * with the wall clock.
 */
#include "net/session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>

#include "net/conversation_saves.h"
#include "net/peer_saves.h"
#include "net/inbound.h"
#include "net/own_identity.h"
#include "store/config.h"
#include "store/display_label.h"
#include "store/peer_directory.h"

namespace {

const std::string_view DELIVERY_ASPECTS[] = {"delivery"};
const std::string_view NODE_ASPECTS[] = {"node"};

int64_t interval_ns(int64_t seconds) {
    // Anything below the minimum falls back to the default interval.
    if (seconds < ANNOUNCE_INTERVAL_MIN_SEC) seconds = ANNOUNCE_INTERVAL_DEFAULT_SEC;
    // Far beyond any sensible interval; keeps the product in range.
    if (seconds > INT64_MAX / 1'000'000'000) seconds = INT64_MAX / 1'000'000'000;
    return seconds * 1'000'000'000;
}

// Pushes the text as an error event and returns false, so a caller can return it directly.
bool fail(Session& session, std::string_view text) {
    session_event_push(session, Event_Error, text);
    return false;
}

// Room for a path and why it was refused; the status line cuts it to its width.
constexpr std::size_t LIBRARY_REASON_MAX_RUNES = 512;

// "node start failed: REASON" with the library's reason cleaned for a terminal
// or a log, or the failure alone when the library gave none.
bool fail_with_reason(Session& session, std::string_view text, std::string_view reason) {
    if (reason.empty()) return fail(session, text);
    return fail(session,
                std::string(text) + ": " + sanitize_display_text(reason, LIBRARY_REASON_MAX_RUNES));
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // lstat counts a dangling symbolic link as present, and any error other than ENOENT or ENOTDIR
    // also counts as present, so only a plain absence makes the path count as missing.
    return lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Zeroes the record but keeps the clock and the stamp hold it was given, and
// the count of sends.
void session_zero(Session& session) {
    auto clock = std::move(session.clock);
    auto stamp_hold = std::move(session.stamp_hold);
    const uint64_t sends_begun = session.sends_begun;
    session = Session{};
    session.clock = std::move(clock);
    session.stamp_hold = std::move(stamp_hold);
    // Kept so that send numbers go on rising across close and create.
    session.sends_begun = sends_begun;
}

} // namespace

int64_t session_now_ns(const Session& session) {
    // An injected clock wins; otherwise the steady clock, which never goes back.
    if (session.clock) return session.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::span<uint8_t> session_poll_buffer(Session& session) {
    // Default-initialised: no byte is written, so no page is touched yet.
    if (!session.poll_buffer) session.poll_buffer.reset(new uint8_t[POLL_BUFFER_BYTES]);
    return {session.poll_buffer.get(), POLL_BUFFER_BYTES};
}

bool session_create(Session& session, const Config& config, std::string_view display_name,
                    bool serve) {
    // Whatever an earlier creation left is released, not leaked.
    session_close(session);
    // The poll buffer is made before anything can fail, so a session that failed to create still
    // has one.
    session_poll_buffer(session);
    session.announce_interval_ns = interval_ns(config.announce_interval_sec);
    session_set_status_text(session, "offline");

    Lxmf_Identity identity{};
    Own_Identity_Failure failure;
    // Each failure below pushes an error event and returns false, leaving what was made so far for
    // session_close to release.
    if (!own_identity_load_or_make(config, identity, failure)) return fail(session, failure.status);
    session.identity = identity;
    router_init(session.router, identity, display_name);
    router_set_stamp_cost(session.router, config.stamp_cost);

    const std::string_view version = library_version();
    // Anything other than the exact required library version is refused.
    if (version != REQUIRED_LIBRNS_VERSION)
        return fail(session, "librns " + std::string(version) + " want " +
                                 std::string(REQUIRED_LIBRNS_VERSION));

    // A file that could not be used is said as the session's error, the same
    // way for both.
    if (!config.load_problem.empty()) session_event_push(session, Event_Error, config.load_problem);
    std::string rns_path = config.rns_config;
    // A configured RNS file that is missing is reported, and the node is created with an empty
    // path instead of failing.
    if (!rns_path.empty() && !path_exists(rns_path)) {
        session_event_push(session, Event_Error, "missing rns config " + rns_path);
        rns_path.clear();
    }
    std::string reason;
    if (node_create(rns_path, session.node, &reason) != 0 || !session.node)
        return fail_with_reason(session, "node create failed", reason);
    // The library reads the file by its path, following a link and waiting on a
    // FIFO: it is handed the path only once our own load above found a regular
    // file there, so that one rule holds for both.
    if (identity_load(config.identity_path, session.rns_identity) != 0 || !session.rns_identity)
        return fail(session, "rns identity load failed");
    if (node_set_identity(session.node, session.rns_identity) != 0)
        return fail(session, "set identity failed");
    if (destination_create(session.node, session.rns_identity, "lxmf", DELIVERY_ASPECTS, true,
                           session.delivery_destination) != 0 ||
        !session.delivery_destination)
        return fail(session, "delivery dest failed");
    if (destination_set_proof_strategy(session.delivery_destination, 1) != 0)
        return fail(session, "delivery prove strategy failed");
    // A failed nomadnetwork destination is not fatal; it is left null, and announce and the page
    // server see no node destination.
    if (destination_create(session.node, session.rns_identity, "nomadnetwork", NODE_ASPECTS, true,
                           session.node_destination) != 0)
        session.node_destination = nullptr;
    if (!page_server_init(session.page_server, session.node, session.node_destination, config,
                          serve))
        return fail(session, "page server init failed");
    return true;
}

bool session_start(Session& session) {
    std::string reason;
    if (!session.node || node_start(session.node, &reason) != 0)
        return fail_with_reason(session, "node start failed", reason);
    // Open only after the node starts, since polling and sending check it.
    session.open = true;
    session_event_push(session, Event_Online, "");
    session_announce(session);
    return true;
}

std::vector<uint8_t> node_announce_app_data(std::string_view display_name) {
    return {display_name.begin(), display_name.end()};
}

void session_announce(Session& session) {
    const std::vector<uint8_t> app_data = router_announce_app_data(session.router);
    if (session.delivery_destination) destination_announce(session.delivery_destination, app_data);
    // A node that serves nothing is not announced: others would list it and
    // every request to it would fail.
    if (session.node_destination && session.page_server.enabled)
        destination_announce(session.node_destination,
                             node_announce_app_data(session.router.display_name));
    // Recorded so that session_poll measures the announce interval from this announce.
    session.last_announce_ns = session_now_ns(session);
    session.announces_sent += 1;
}

void session_poll(Session& session, Directory* directory, Conversations* conversations,
                  const Config* config, bool announce) {
    if (!session.open) return;
    if (announce &&
        session_now_ns(session) - session.last_announce_ns >= session.announce_interval_ns)
        session_announce(session);
    const std::span<uint8_t> buffer = session_poll_buffer(session);
    for (;;) {
        Rns_Event event{};
        // Timeout 0: polling never blocks, and the loop ends on an error or when no event is left.
        if (event_poll(session.node, 0, buffer, event) != 0) break;
        if (event_kind(event) == Rns_Event_Kind::None) break;
        // The first handler that takes an event ends its handling; the general handler sees only
        // what the jobs left.
        if (page_handle_event(session, event)) continue;
        if (send_handle_event(session, event)) continue;
        if (sync_handle_event(session, event)) continue;
        session_handle_event(session, event, directory, conversations, config);
    }
    session_save_conversations(session, directory, conversations, config);
    session_save_peers(session, directory);
    page_tick(session);
    send_tick(session);
    sync_tick(session);
    path_cache_publish_hops(session.path_cache, directory);
}

void session_close(Session& session) {
    // The jobs are cancelled first, while the node and destinations their links use still exist.
    session_page_cancel(session);
    session_send_cancel(session);
    session_sync_cancel(session);
    path_cache_clear(session.path_cache);
    if (session.delivery_destination) destination_destroy(session.delivery_destination);
    if (session.node_destination) destination_destroy(session.node_destination);
    // Stopped only if it was started.
    if (session.node && session.open) node_stop(session.node);
    if (session.rns_identity) identity_destroy(session.rns_identity);
    if (session.node) node_destroy(session.node);
    router_destroy(session.router);
    page_server_destroy(session.page_server);
    // Pending events are dropped, so a cancelled send's ended job leaves no event behind.
    session_event_ring_clear(session);
    session_zero(session);
}

bool session_restart(Session& session, const Config& config) {
    // Copied first, because close zeroes the router that holds the name; the restarted session
    // serves no pages.
    const std::string name = session.router.display_name;
    session_close(session);
    if (!session_create(session, config, name, false)) return false;
    return session_start(session);
}

void session_set_display_name(Session& session, std::string_view name) {
    router_set_display_name(session.router, name);
}

void session_set_announce_interval(Session& session, int64_t seconds) {
    session.announce_interval_ns = interval_ns(seconds);
}

std::string session_delivery_hash_hex(const Session& session) {
    return hash_hex(session.router.own_delivery_hash);
}

std::string session_identity_hash_hex(const Session& session) {
    return hash_hex(session.identity.hash);
}

std::string session_stats_line(const Session& session, const Directory& directory) {
    char line[160];
    // snprintf cuts the line to 159 characters if the counts are large.
    std::snprintf(line, sizeof line, "hot:%lld cold:%lld lxmf:%lld nodes:%lld ann:%lld",
                  static_cast<long long>(directory.entries.size()),
                  static_cast<long long>(directory.spill_count),
                  static_cast<long long>(directory_count_kind(directory, Peer_Kind::Lxmf)),
                  static_cast<long long>(directory_count_kind(directory, Peer_Kind::Node)),
                  static_cast<long long>(session.announces_sent));
    return line;
}

std::vector<uint8_t> bytes_clone(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}
