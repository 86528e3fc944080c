// The records are a binary interface: their layouts must not drift.
#include "librns.h"

#include <cstddef>

// Compile-time checks pin the size and field offsets of the three records passed across the binary
// interface, so any change to a field's type, order or padding stops the build instead of shifting
// what a caller reads. The numbers hold only for 64-bit pointers and the platform's usual
// alignment.
static_assert(sizeof(void*) == 8, "the records assume 64-bit pointers");
static_assert(sizeof(Rns_Event) == 664);
static_assert(offsetof(Rns_Event, link_id) == 4);
static_assert(offsetof(Rns_Event, link_id_len) == 24);
static_assert(offsetof(Rns_Event, destination) == 32);
static_assert(offsetof(Rns_Event, destination_len) == 48);
static_assert(offsetof(Rns_Event, identity_hash) == 56);
static_assert(offsetof(Rns_Event, identity_hash_len) == 72);
static_assert(offsetof(Rns_Event, request_id) == 80);
static_assert(offsetof(Rns_Event, request_id_len) == 96);
static_assert(offsetof(Rns_Event, hops) == 104);
// hops takes the single byte at 104, so request_path starts unaligned at 105; these two offsets
// fix how far it reaches before request_flag.
static_assert(offsetof(Rns_Event, request_path) == 105);
static_assert(offsetof(Rns_Event, request_flag) == 364);
static_assert(offsetof(Rns_Event, reason) == 368);
static_assert(offsetof(Rns_Event, reserved) == 624);
static_assert(offsetof(Rns_Event, payload) == 632);
static_assert(offsetof(Rns_Event, payload_len) == 640);
static_assert(offsetof(Rns_Event, payload_cap) == 648);
static_assert(offsetof(Rns_Event, truncated) == 656);

// Offsets are pinned from type onward only; whatever comes before it must still fill exactly 96
// bytes.
static_assert(sizeof(Rns_Interface_Info) == 168);
static_assert(offsetof(Rns_Interface_Info, type) == 96);
static_assert(offsetof(Rns_Interface_Info, online) == 128);
static_assert(offsetof(Rns_Interface_Info, enabled) == 132);
static_assert(offsetof(Rns_Interface_Info, rx_bytes) == 136);
static_assert(offsetof(Rns_Interface_Info, tx_bytes) == 144);
static_assert(offsetof(Rns_Interface_Info, rx_packets) == 152);
static_assert(offsetof(Rns_Interface_Info, tx_packets) == 160);

static_assert(sizeof(Rns_Path_Info) == 136);
static_assert(offsetof(Rns_Path_Info, destination_len) == 16);
static_assert(offsetof(Rns_Path_Info, next_hop) == 24);
static_assert(offsetof(Rns_Path_Info, next_hop_len) == 40);
static_assert(offsetof(Rns_Path_Info, hops) == 48);
// As in the event record, the one-byte hops at 48 is followed directly by interface at 49.
static_assert(offsetof(Rns_Path_Info, interface) == 49);
static_assert(offsetof(Rns_Path_Info, learned) == 120);
static_assert(offsetof(Rns_Path_Info, expires) == 128);
