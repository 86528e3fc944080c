// A peer written here from the frame layout alone: what it sends is understood, what is forged
// or malformed is dropped, and what a peer says reaches events only as printable text.
#include "bus_harness.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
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

struct Raw_Peer {
    std::string bus_dir;
    uint8_t tag[16];
    int fd = -1;
    Bytes x25519_priv = Bytes(32), seed = Bytes(32), public_key = Bytes(64), dest;

    explicit Raw_Peer(const std::string& dir) : bus_dir(dir) {
        RAND_bytes(tag, 16);
        RAND_bytes(x25519_priv.data(), 32);
        RAND_bytes(seed.data(), 32);
        std::size_t len = 32;
        EVP_PKEY* k =
            EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, x25519_priv.data(), 32);
        EVP_PKEY_get_raw_public_key(k, public_key.data(), &len);
        EVP_PKEY_free(k);
        k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
        EVP_PKEY_get_raw_public_key(k, public_key.data() + 32, &len);
        EVP_PKEY_free(k);
        Bytes name{'l', 'x', 'm', 'f', '.', 'd', 'e', 'l', 'i', 'v', 'e', 'r', 'y'};
        Bytes name_digest = sha(name);
        Bytes material(name_digest.begin(), name_digest.begin() + 10);
        Bytes id = sha(public_key);
        material.insert(material.end(), id.begin(), id.begin() + 16);
        Bytes d = sha(material);
        dest.assign(d.begin(), d.begin() + 16);
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr = address(tag);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Raw_Peer() {
        close(fd);
        sockaddr_un addr = address(tag);
        unlink(addr.sun_path);
    }

    sockaddr_un address(const uint8_t* t) const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = bus_dir + "/" + hex(t, 16) + ".sock";
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return addr;
    }

    Bytes frame(uint8_t type) const {
        Bytes f{'Q', 'R', 'B', '1', type, 0, 0, 0};
        f.insert(f.end(), tag, tag + 16);
        return f;
    }

    void send_to(const uint8_t* node_tag, const Bytes& f) const {
        sockaddr_un addr = address(node_tag);
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }

    Bytes announce(const Bytes& app, bool break_signature) const {
        Bytes random(10);
        RAND_bytes(random.data(), 10);
        Bytes name{'l', 'x', 'm', 'f', '.', 'd', 'e', 'l', 'i', 'v', 'e', 'r', 'y'};
        Bytes name_digest = sha(name);
        Bytes name_hash(name_digest.begin(), name_digest.begin() + 10);
        Bytes signed_part = dest;
        append(signed_part, public_key);
        append(signed_part, name_hash);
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
        if (break_signature) sig[0] ^= 1;
        Bytes f = frame(1);
        f.insert(f.end(), signed_part.begin(), signed_part.begin() + 100);
        uint32_t n = static_cast<uint32_t>(app.size());
        for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
        append(f, app);
        append(f, sig);
        return f;
    }

    // Waits for a frame of the type while the node is polled.
    Bytes receive(Test_Node& node, uint8_t type) const {
        Bytes buf(70000);
        for (int tries = 0; tries < 50; tries++) {
            settle({&node}, 0.01);
            ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n >= 24 && buf[4] == type) return Bytes(buf.begin(), buf.begin() + n);
        }
        return {};
    }
};

// The node's tag, as its frames carry it: taken from a path request it broadcasts.
std::array<uint8_t, 16> node_tag(Test_Bus& bus, Test_Node& node) {
    Raw_Peer probe(bus.bus_dir);
    std::array<uint8_t, 16> nowhere{}, tag{};
    nowhere.fill(0x77);
    rns_path_request(node.node, nowhere.data());
    Bytes f = probe.receive(node, 2);
    if (f.size() >= 24) std::memcpy(tag.data(), f.data() + 8, 16);
    return tag;
}

} // namespace

TEST(LibrnsFrames, PeerSpeakingTheFrameLayoutIsUnderstood) {
    Test_Bus bus;
    auto b = bus.node();
    auto tag = node_tag(bus, *b);
    Raw_Peer peer(bus.bus_dir);

    peer.send_to(tag.data(), peer.announce({'h', 'i'}, true));
    Bytes bad_magic = peer.announce({}, false);
    bad_magic[0] = 'X';
    peer.send_to(tag.data(), bad_magic);
    Bytes short_frame = peer.announce({}, false);
    short_frame.pop_back();
    peer.send_to(tag.data(), short_frame);
    settle({b.get()});
    EXPECT_FALSE(b->has(RNS_EVENT_ANNOUNCE)) << "forged or malformed announces are dropped";

    peer.send_to(tag.data(), peer.announce({'h', 'i'}, false));
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
    const Seen_Event* a = b->of_kind(RNS_EVENT_ANNOUNCE)[0];
    EXPECT_EQ(0, std::memcmp(a->record.destination, peer.dest.data(), 16));
    EXPECT_EQ(a->payload, (Bytes{'h', 'i'}));

    Rns_Link* link = rns_link_open(b->node, peer.dest.data());
    Bytes request = peer.receive(*b, 3);
    ASSERT_EQ(request.size(), 24u + 32);
    EXPECT_EQ(0, std::memcmp(request.data() + 8, tag.data(), 16));
    EXPECT_EQ(0, std::memcmp(request.data() + 40, peer.dest.data(), 16));
    Bytes link_id(request.begin() + 24, request.begin() + 40);

    Bytes accept = peer.frame(4);
    append(accept, link_id);
    peer.send_to(tag.data(), accept);
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_LINK_ESTABLISHED); }));

    Bytes close = peer.frame(5);
    append(close, link_id);
    std::string hostile = "\x1b[2Jgone\n";
    close.push_back(static_cast<uint8_t>(hostile.size()));
    close.push_back(0);
    close.insert(close.end(), hostile.begin(), hostile.end());
    peer.send_to(tag.data(), close);
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_LINK_CLOSED); }));
    EXPECT_EQ(b->of_kind(RNS_EVENT_LINK_CLOSED)[0]->reason(), "?[2Jgone?");
    rns_link_close(link);
}

TEST(LibrnsFrames, LinkFramesFromAnotherPeerAreIgnored) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
    Rns_Link* link = rns_link_open(b->node, a->hash.data());
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_LINK_ESTABLISHED); }));
    uint8_t id[16];
    uint64_t len = 0;
    rns_link_id(link, id, 16, &len);

    auto tag = node_tag(bus, *b);
    Raw_Peer intruder(bus.bus_dir);
    Bytes close = intruder.frame(5);
    close.insert(close.end(), id, id + 16);
    close.push_back(0);
    close.push_back(0);
    intruder.send_to(tag.data(), close);
    settle({a.get(), b.get()});
    EXPECT_FALSE(b->has(RNS_EVENT_LINK_CLOSED));
    rns_link_close(link);
}

// Links waiting for the same unknown destination share one path request a second.
TEST(LibrnsFrames, PathRequestsForOneDestinationAreSpacedASecondApart) {
    Test_Bus bus;
    auto b = bus.node();
    Raw_Peer peer(bus.bus_dir);
    std::array<uint8_t, 16> nowhere{};
    nowhere.fill(0x5a);
    Rns_Link* first = rns_link_open(b->node, nowhere.data());
    Rns_Link* second = rns_link_open(b->node, nowhere.data());
    int requests = 0;
    Bytes buf(70000);
    for (int i = 0; i < 30; i++) {
        settle({b.get()}, 0.01);
        ssize_t n;
        while ((n = recv(peer.fd, buf.data(), buf.size(), MSG_DONTWAIT)) >= 24)
            if (buf[4] == 2 && std::memcmp(buf.data() + 24, nowhere.data(), 16) == 0) requests++;
    }
    EXPECT_EQ(requests, 1);
    rns_link_close(first);
    rns_link_close(second);
}
