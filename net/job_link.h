// What the page, send and sync jobs share about the one link each holds.
#pragma once

#include "lxmf/hex.h"
#include "rns/event.h"
#include "rns/util.h"

// Whether a link event is about a job's link: by the link's id once the job
// knows it, by the node's destination only before that.
bool job_link_matches(const Rns_Event& event, bool link_id_known, const Rns_Id& link_id,
                      const Hash& destination);
// Takes the id the library gives an opened link; false when it gives none.
bool job_link_take_id(Rns_Link* link, Rns_Id& link_id, bool& link_id_known);
// Forgets a job's link and its id; closing it is the caller's.
void job_link_forget(Rns_Link*& link, Rns_Id& link_id, bool& link_id_known);
// Closes a job's link with the library, if one is held, and forgets it.
void job_link_drop(Rns_Link*& link, Rns_Id& link_id, bool& link_id_known);
