// The records are shared with the library as raw memory: their layout must match byte for byte.
#include "librns.h"

#include <cstddef>

static_assert(sizeof(Rns_Event) == 664 && offsetof(Rns_Event, request_path) == 105 &&
              offsetof(Rns_Event, reason) == 368 && offsetof(Rns_Event, payload) == 632 &&
              offsetof(Rns_Event, truncated) == 656);
static_assert(sizeof(Rns_Interface_Info) == 168 && offsetof(Rns_Interface_Info, rx_bytes) == 136);
static_assert(sizeof(Rns_Path_Info) == 136 && offsetof(Rns_Path_Info, interface) == 49 &&
              offsetof(Rns_Path_Info, learned) == 120);
