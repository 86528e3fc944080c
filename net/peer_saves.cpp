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
        // Writes failed, here or in another save since the last look (a new
        // peer's): tried again after a while.
        save_trouble_failed(session, session.peer_trouble,
                            directory_save_failure_text(*directory, "peers.msgpack"),
                            directory->save_failures - session.peer_failures_seen);
        session.peer_failures_seen = directory->save_failures;
        session.peer_save_check_ns = now + PEER_SAVE_CHECK_NS;
        return;
    }
    // Written since, by whichever save.
    if (directory->save_error == 0) save_trouble_ended(session, session.peer_trouble, "peers");
}
