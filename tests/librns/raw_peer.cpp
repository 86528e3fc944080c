/*
 * Builds raw frames and trades them with a test node over Unix datagram sockets in a bus folder.
 * Each Raw_Peer makes a random tag and random keys when constructed, binds a socket file named by
 * its tag, and removes that file when destroyed. Every frame starts with an 8-byte header ("QRB1",
 * the type, three zeros) and the sender's 16-byte tag; link frames add a 16-byte link id at byte
 * 24. Sends never block: deliver and receive call settle on the node between tries, so the node
 * can empty its queue or reply. Free helpers derive destination hashes with SHA-256 and read
 * fields out of received frames.
 */
#include "raw_peer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string hex(const uint8_t* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    // Each byte becomes two lowercase digits, high nibble first, so 0xA5 gives "a5".
    for (std::size_t i = 0; i < n; i++) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

Bytes sha(const Bytes& data) {
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Writes low byte first and drops any bits above width*8: v=0x0102 with width 4 gives 02 01 00 00.
void put_le(Bytes& b, uint64_t v, int width) {
    for (int i = 0; i < width; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

sockaddr_un address(const std::string& bus_dir, const Tag& t) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The socket path is bus_dir/<32 hex digits of the tag>.sock, so any peer can reach another
    // knowing only its tag. The copy includes the terminating zero.
    std::string path = bus_dir + "/" + hex(t.data(), 16) + ".sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

} // namespace

// The first 10 bytes of the name's SHA-256.
Bytes name_hash(const std::string& name) {
    Bytes digest = sha(Bytes(name.begin(), name.end()));
    return Bytes(digest.begin(), digest.begin() + 10);
}

// Hashes 26 bytes: the 10-byte name hash, then the first 16 bytes of SHA-256(public_key). The
// first 16 bytes of that digest are the destination.
Bytes raw_destination(const Bytes& public_key, const std::string& name) {
    Bytes material = name_hash(name);
    Bytes id = sha(public_key);
    material.insert(material.end(), id.begin(), id.begin() + 16);
    Bytes d = sha(material);
    return Bytes(d.begin(), d.begin() + 16);
}

// public_key holds the X25519 public key in bytes 0-31 and the Ed25519 public key in bytes 32-63.
// Both come from the random x25519_priv and seed.
Raw_Peer::Raw_Peer(const std::string& dir) : bus_dir(dir) {
    RAND_bytes(tag.data(), 16);
    RAND_bytes(x25519_priv.data(), 32);
    RAND_bytes(seed.data(), 32);
    std::size_t len = 32;
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, x25519_priv.data(), 32);
    EVP_PKEY_get_raw_public_key(k, public_key.data(), &len);
    EVP_PKEY_free(k);
    k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
    EVP_PKEY_get_raw_public_key(k, public_key.data() + 32, &len);
    EVP_PKEY_free(k);
    dest = raw_destination(public_key, "lxmf.delivery");
    fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = address(bus_dir, tag);
    // The socket is bound here, before any send, so the node's replies to this tag have a path to
    // land on.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

Raw_Peer::~Raw_Peer() {
    close(fd);
    sockaddr_un addr = address(bus_dir, tag);
    unlink(addr.sun_path);
}

Bytes Raw_Peer::frame(uint8_t type) const {
    // The type sits at index 4, the byte that receive matches on.
    Bytes f{'Q', 'R', 'B', '1', type, 0, 0, 0};
    f.insert(f.end(), tag.begin(), tag.end());
    return f;
}

bool Raw_Peer::send_to(const Tag& node_tag, const Bytes& f) const {
    sockaddr_un addr = address(bus_dir, node_tag);
    // With MSG_DONTWAIT this returns false, with errno EAGAIN, when the node's queue is full.
    return sendto(fd, f.data(), f.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                  sizeof addr) >= 0;
}

void Raw_Peer::deliver(Test_Node& node, const Tag& node_tag, const Bytes& f) const {
    // Makes up to 10000 tries. Any error other than EAGAIN ends the attempt silently. A
    // zero-length settle lets the node read its queue before the next try.
    for (int tries = 0; tries < 10000 && !send_to(node_tag, f); tries++) {
        if (errno != EAGAIN) return;
        settle({&node}, 0.0);
    }
}

// signed_part is destination (16) + public key (64) + name hash (10) + random (10) + app. The
// frame carries the first 100 bytes of it, then app's length as 4 bytes little-endian, app itself,
// and the 64-byte signature.
Bytes Raw_Peer::announce(const Bytes& app, bool break_signature, const std::string& name) const {
    Bytes random(10);
    RAND_bytes(random.data(), 10);
    std::string full = name.empty() ? "lxmf.delivery" : name;
    Bytes signed_part = raw_destination(public_key, full);
    append(signed_part, public_key);
    append(signed_part, name_hash(full));
    append(signed_part, random);
    append(signed_part, app);
    Bytes sig(64);
    std::size_t len = 64;
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k);
    EVP_DigestSign(ctx, sig.data(), &len, signed_part.data(), signed_part.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(k);
    // Flips one bit after signing, so the frame stays well formed but the signature no longer
    // verifies.
    if (break_signature) sig[0] ^= 1;
    Bytes f = frame(1);
    f.insert(f.end(), signed_part.begin(), signed_part.begin() + 100);
    put_le(f, app.size(), 4);
    append(f, app);
    append(f, sig);
    return f;
}

// Runs up to 50 rounds of a 0.01 settle. Each round reads every waiting datagram and returns the
// first one of at least 24 bytes with the wanted type; other frames are dropped. Datagrams longer
// than 70000 bytes are cut short.
Bytes Raw_Peer::receive(Test_Node& node, uint8_t type) const {
    Bytes buf(70000);
    for (int tries = 0; tries < 50; tries++) {
        settle({&node}, 0.01);
        ssize_t n;
        while ((n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0)
            if (n >= 24 && buf[4] == type) return Bytes(buf.begin(), buf.begin() + n);
    }
    return {};
}

std::vector<Bytes> Raw_Peer::drain() const {
    std::vector<Bytes> frames;
    Bytes buf(70000);
    ssize_t n;
    while ((n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0)
        frames.emplace_back(buf.begin(), buf.begin() + n);
    return frames;
}

Bytes Raw_Peer::link_frame(uint8_t type, const Tag& link, const Bytes& body) const {
    Bytes f = frame(type);
    f.insert(f.end(), link.begin(), link.end());
    append(f, body);
    return f;
}

// A type 3 frame whose body is the node's hash. The random id names the link from then on.
Tag Raw_Peer::request_link(Test_Node& node, const Tag& node_tag) const {
    Tag id{};
    RAND_bytes(id.data(), 16);
    deliver(node, node_tag, link_frame(3, id, Bytes(node.hash.begin(), node.hash.end())));
    return id;
}

Tag Raw_Peer::open_link(Test_Node& node, const Tag& node_tag) const {
    Tag id = request_link(node, node_tag);
    Bytes accept = receive(node, 4);
    // An accept is a type 4 frame of exactly 40 bytes: header, tag and link id. It must name the
    // same id, or a zero tag is returned.
    return accept.size() == 40 && frame_link(accept) == id ? id : Tag{};
}

// Type 9. After the link id come the resource id (16), 16 zero bytes, kind 1, total and offset (8
// bytes little-endian each), two zero bytes, and `chunk` bytes of 0x33.
Bytes Raw_Peer::resource_part(const Tag& link, const Tag& resource, uint64_t total, uint64_t offset,
                              std::size_t chunk) const {
    Bytes f = link_frame(9, link);
    f.insert(f.end(), resource.begin(), resource.end());
    f.insert(f.end(), 16, 0);
    f.push_back(1);
    put_le(f, total, 8);
    put_le(f, offset, 8);
    put_le(f, 0, 2);
    f.insert(f.end(), chunk, 0x33);
    return f;
}

// A throwaway peer listens while the node asks for a path to an all-0x77 destination. The node's
// tag is bytes 8-23 of the type 2 frame that comes back, or all zeros if none came.
Tag node_tag(Test_Bus& bus, Test_Node& node) {
    Raw_Peer probe(bus.bus_dir);
    Tag nowhere{}, tag{};
    nowhere.fill(0x77);
    rns_path_request(node.node, nowhere.data());
    Bytes f = probe.receive(node, 2);
    if (f.size() >= 24) std::memcpy(tag.data(), f.data() + 8, 16);
    return tag;
}

std::string close_reason(const Bytes& frame) {
    if (frame.size() < 42) return "";
    // A two-byte little-endian length at byte 40 and the text from byte 42: bytes 05 00 give five
    // characters at bytes 42-46. The result is empty when the frame is too short for either.
    std::size_t n = frame[40] | (frame[41] << 8);
    if (frame.size() < 42 + n) return "";
    return std::string(frame.begin() + 42, frame.begin() + 42 + static_cast<long>(n));
}

Tag frame_link(const Bytes& frame) {
    Tag id{};
    // Bytes 24-39, or zeros when the frame has fewer than 40 bytes.
    if (frame.size() >= 40) std::memcpy(id.data(), frame.data() + 24, 16);
    return id;
}
