#include "net/peer_saves.h"

#include "net/session.h"
#include "store/peer_directory.h"

void session_save_peers(Session& session, Directory* directory) {
    if (!directory || directory->spill_path.empty()) return;
    const int64_t now = session_now_ns(session);
    if (directory->save_failures == session.peer_failures_seen &&
        now >= session.peer_save_check_ns) {
        session.peer_save_check_ns = now + PEER_SAVE_CHECK_NS;
        if (directory_save_due(*directory)) directory_save_all(*directory);
    }
    if (directory->save_failures != session.peer_failures_seen) {
        // A write failed, here or in another save since the last look (a new
        // peer's): said once for each, and tried again after a while.
        session.peer_failures_seen = directory->save_failures;
        session.peer_save_check_ns = now + PEER_SAVE_CHECK_NS;
        session_event_push(session, Event_Error,
                           directory_save_failure_text(*directory, "peers.msgpack"));
        return;
    }
    // Written since, by whichever save: the failure shown goes with its cause.
    if (directory->save_error == 0 && session.status_text.starts_with(PEER_SAVE_FAILED_PREFIX))
        session_set_status_text(session, "peers saved");
}
