/* C interface of the network library: nodes, identities, destinations, links, requests,
 * resources, packets and the events they produce. */
#ifndef LIBRNS_H
#define LIBRNS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by most calls. Its values are the RNS_STATUS_ macros below. */
typedef int32_t Rns_Status;

/* Incomplete types: callers hold only pointers and pass them back to the library. */
typedef struct Rns_Node Rns_Node;
typedef struct Rns_Identity Rns_Identity;
typedef struct Rns_Destination Rns_Destination;
typedef struct Rns_Link Rns_Link;

/* Status codes of the library (0 is success). */
#define RNS_STATUS_OK 0
#define RNS_STATUS_BAD_ARGUMENT 2
#define RNS_STATUS_UNKNOWN_DESTINATION 3
#define RNS_STATUS_TOO_LARGE 4
#define RNS_STATUS_NOT_RUNNING 7
#define RNS_STATUS_BUFFER_TOO_SMALL 8
#define RNS_STATUS_NOT_FOUND 9

/* Event kinds. */
#define RNS_EVENT_NONE 0
#define RNS_EVENT_ANNOUNCE 1
#define RNS_EVENT_LINK_ESTABLISHED 2
#define RNS_EVENT_LINK_CLOSED 3
#define RNS_EVENT_LINK_PACKET 4
#define RNS_EVENT_REQUEST 6
#define RNS_EVENT_RESPONSE 7
#define RNS_EVENT_REQUEST_FAILED 8
#define RNS_EVENT_RESOURCE_PROGRESS 9
#define RNS_EVENT_RESOURCE_CONCLUDED 10
#define RNS_EVENT_PACKET 11

/* Filled in by rns_event_poll, with kind naming the event. Each fixed 16-byte id comes with a _len
   field giving how many of its bytes are valid. */
typedef struct Rns_Event {
    uint32_t kind;
    uint8_t link_id[16];
    /* kind (4 bytes) plus link_id (16) end at offset 20; these 4 bytes put link_id_len at offset
       24, a multiple of 8. */
    uint8_t pad0[4];
    uint64_t link_id_len;
    uint8_t destination[16];
    uint64_t destination_len;
    uint8_t identity_hash[16];
    uint64_t identity_hash_len;
    uint8_t request_id[16];
    uint64_t request_id_len;
    uint8_t hops;
    char request_path[256];
    /* hops (1 byte) at offset 104 and request_path (256) end at 361; these 3 bytes put
       request_flag at 364, a multiple of 4. */
    uint8_t pad1[3];
    int32_t request_flag;
    char reason[256];
    uint8_t reserved[8];
    /* A buffer the caller sets before polling, with payload_cap as its size in bytes. The fuzzer
       aborts if payload_len ever exceeds that size. */
    uint8_t* payload;
    uint64_t payload_len;
    uint64_t payload_cap;
    int32_t truncated;
    /* Rounds the struct to 664 bytes, a multiple of 8. */
    uint8_t pad2[4];
} Rns_Event;

/* One record per interface, written by rns_interfaces into an array the caller supplies. */
typedef struct Rns_Interface_Info {
    char name[96];
    char type[32];
    int32_t online;
    int32_t enabled;
    uint64_t rx_bytes;
    uint64_t tx_bytes;
    uint64_t rx_packets;
    uint64_t tx_packets;
} Rns_Interface_Info;

typedef struct Rns_Path_Info {
    uint8_t destination[16];
    uint64_t destination_len;
    uint8_t next_hop[16];
    uint64_t next_hop_len;
    uint8_t hops;
    char interface[64];
    /* hops at 48 and interface (64 bytes) end at 113; these 7 bytes put learned at offset 120, a
       multiple of 8. */
    uint8_t pad0[7];
    double learned;
    double expires;
} Rns_Path_Info;

const char* rns_version(void);

Rns_Node* rns_node_create(const char* config_path);
Rns_Status rns_node_set_identity(Rns_Node* node, Rns_Identity* identity);
Rns_Status rns_node_start(Rns_Node* node);
void rns_node_stop(Rns_Node* node);
void rns_node_destroy(Rns_Node* node);
Rns_Status rns_node_refresh_paths(Rns_Node* node, const uint8_t* hashes, uint64_t count);

Rns_Identity* rns_identity_load(const char* path);
void rns_identity_destroy(Rns_Identity* identity);

/* aspects points at aspect_count strings. inbound is a flag; the fuzzer passes 1 and then
   registers a request handler on the result. */
Rns_Destination* rns_destination_create(Rns_Node* node, Rns_Identity* identity,
                                        const char* app_name, const char* const* aspects,
                                        uint64_t aspect_count, int32_t inbound);
Rns_Status rns_destination_set_proof_strategy(Rns_Destination* destination, int32_t strategy);
Rns_Status rns_destination_announce(Rns_Destination* destination, const uint8_t* app_data,
                                    uint64_t app_data_len);
/* path is the request path served, such as "/page/index.mu". */
Rns_Status rns_destination_register_request_handler(Rns_Destination* destination, const char* path);
Rns_Status rns_destination_encrypt(const uint8_t* destination_hash, const uint8_t* plaintext,
                                   uint64_t plaintext_len, uint8_t* out, uint64_t out_cap,
                                   uint64_t* out_len);
void rns_destination_destroy(Rns_Destination* destination);

Rns_Link* rns_link_open(Rns_Node* node, const uint8_t* destination_hash);
/* Calls that return bytes take a buffer, its capacity, and a pointer that receives the length. */
Rns_Status rns_link_id(Rns_Link* link, uint8_t* id, uint64_t id_cap, uint64_t* id_len);
Rns_Status rns_link_send(Rns_Link* link, const uint8_t* data, uint64_t data_len);
Rns_Status rns_link_send_resource(Rns_Link* link, const uint8_t* data, uint64_t data_len,
                                  const char* name);
/* The request id is written to request_id, with its length in request_id_len; timeout_ms bounds
   the wait for an answer. */
Rns_Status rns_link_request(Rns_Node* node, Rns_Link* link, const char* path, const uint8_t* body,
                            uint64_t body_len, int32_t timeout_ms, uint8_t* request_id,
                            uint64_t request_id_cap, uint64_t* request_id_len);
void rns_link_close(Rns_Link* link);

Rns_Status rns_request_respond(Rns_Node* node, const uint8_t* request_id, uint64_t request_id_len,
                               const uint8_t* data, uint64_t data_len);
Rns_Status rns_request_respond_file(Rns_Node* node, const uint8_t* request_id,
                                    uint64_t request_id_len, const char* file_name,
                                    const uint8_t* data, uint64_t data_len);

Rns_Status rns_packet_send(Rns_Node* node, const uint8_t* destination_hash, const uint8_t* data,
                           uint64_t data_len);
Rns_Status rns_path_request(Rns_Node* node, const uint8_t* destination_hash);
/* Writes at most capacity records and reports their number in count. */
Rns_Status rns_path_table(Rns_Node* node, Rns_Path_Info* records, uint64_t capacity,
                          uint64_t* count, int32_t filter);
Rns_Status rns_interfaces(Rns_Node* node, Rns_Interface_Info* records, uint64_t capacity,
                          uint64_t* count);
/* Fills event with the next pending event, or kind RNS_EVENT_NONE when none is left. The fuzzer
   loops with timeout 0 until it gets that kind. */
Rns_Status rns_event_poll(Rns_Node* node, Rns_Event* event, int32_t timeout_ms);

/* Optional: not every library of version "1.5" has it, so callers look it up at run time
 * (dlsym) and carry on without it. The 64-byte public key (X25519 32, then Ed25519 32) of the
 * identity that last announced the destination, checked against that announce's signature.
 * RNS_STATUS_NOT_FOUND when no announce of it is known; RNS_STATUS_BUFFER_TOO_SMALL, with the
 * length needed, when the buffer holds fewer than 64 bytes. */
Rns_Status rns_identity_recall(Rns_Node* node, const uint8_t* destination_hash, uint8_t* key,
                               uint64_t key_cap, uint64_t* key_len);

#ifdef __cplusplus
}
#endif

#endif
