// The jobs' link bookkeeping: matching events to the link, its id, closing it.
#include "net/job_link.h"

#include "net/page_job.h"
#include "rns/link.h"

bool job_link_matches(const Rns_Event& event, bool link_id_known, const Rns_Id& link_id,
                      const Hash& destination) {
    // Once the id is known the destination is no longer consulted, so a second link to the same
    // node is not taken for the job's.
    if (link_id_known) return bytes_equal(event_link_id(event), link_id);
    return bytes_equal(event_destination(event), destination);
}

bool job_link_take_id(Rns_Link* link, Rns_Id& link_id, bool& link_id_known) {
    Rns_Id id{};
    // On failure the id and its flag are left untouched, so the job keeps matching link events by
    // destination.
    if (!link || ::link_id(link, id) != 0) return false;
    link_id = id;
    link_id_known = true;
    return true;
}

void job_link_forget(Rns_Link*& link, Rns_Id& link_id, bool& link_id_known) {
    link = nullptr;
    link_id_known = false;
    link_id.fill(0);
}

void job_link_drop(Rns_Link*& link, Rns_Id& link_id, bool& link_id_known) {
    // link_close is called only for a held link, and the pointer is cleared either way, so a
    // second drop does nothing.
    if (link) link_close(link);
    job_link_forget(link, link_id, link_id_known);
}
