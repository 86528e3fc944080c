/*
 * Builds and reads keys-file bytes for the tests. key_record joins a destination hash, the name
 * hash of "lxmf.delivery" and a public key into one record. random_records chains such records for
 * fresh random 64-byte keys. read_bytes and append_bytes move raw bytes between a file and memory.
 */
#include "key_records.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

Bytes key_record(const Bytes& dest, const Bytes& public_key) {
    Bytes r = dest;
    Bytes name = name_hash("lxmf.delivery");
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), public_key.begin(), public_key.end());
    return r;
}

Bytes random_records(std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; i++) {
        Bytes key(64);
        RAND_bytes(key.data(), 64);
        Bytes r = key_record(raw_destination(key, "lxmf.delivery"), key);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // If the file cannot be opened, the buffer starts empty and nothing is read.
    Bytes out(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Resizing to gcount drops any tail that a short read left unfilled.
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return out;
}

void append_bytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}
