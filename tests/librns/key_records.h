// Keys files as the library writes them, built and read by the tests directly: records of
// destination hash 16, name hash 10 and public key 64.
#pragma once

#include "raw_peer.h"
#include "support/test_env.h"

#include <cstddef>
#include <string>

constexpr std::size_t RECORD = 16 + 10 + 64;
constexpr std::size_t KEYS_MAX = 8192; // destinations a bus keeps before any goes
// The keys file's bound, and the destinations a rewrite past KEYS_MAX of them keeps.
constexpr std::size_t FILE_RECORDS = KEYS_MAX + KEYS_MAX / 4, KEPT_PAST_BOUND = KEYS_MAX * 3 / 4;

// A record as the keys file holds it, for an lxmf.delivery destination.
Bytes key_record(const Bytes& dest, const Bytes& public_key);
// Records of fresh random keys, as other programs on the bus write them.
Bytes random_records(std::size_t count);
Bytes read_bytes(const std::string& path);
void append_bytes(const std::string& path, const Bytes& data);
