// A propagation node for the tests, on the library's C interface and the
// LXMF layer: it announces lxmf.propagation, takes uploads on links, checks
// each (decrypts it for the recipient, unpacks it, checks the signature and
// the stamp) and answers "/get" as MODE says.
//
//   prop_node_peer RNS_CONFIG IDENTITY MODE LOG RECIPIENT_IDENTITY SENDER_IDENTITY [STAMP_COST]
//       MODE answer: answers "/get"; silent: never answers it; close: stops
//       the node (closing its links) when "/get" arrives.
//       Each upload adds "upload ok TITLE|CONTENT" or "upload bad REASON" to
//       LOG, each "/get" adds "get" (or "get bad body"); the line "ready" follows the announce.
//       It runs until SIGTERM, or 90 s.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <vector>

#include "librns.h"
#include "lxmf/crypto.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/message.h"
#include "lxmf/msgpack.h"
#include "lxmf/stamp.h"

namespace {

volatile std::sig_atomic_t stop_asked = 0;

void on_term(int) {
    stop_asked = 1;
}

int die(const char* what) {
    std::fprintf(stderr, "prop_node_peer: %s\n", what);
    return 1;
}

void log_line(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

// Undoes the library's encryption for a destination: ephemeral X25519 key,
// IV, AES-256-CBC ciphertext, HMAC-SHA256 over IV and ciphertext.
bool decrypt_for(const Lxmf_Identity& recipient, std::span<const uint8_t> token,
                 std::vector<uint8_t>& out) {
    if (token.size() < 32 + 16 + 16 + 32) return false;
    const auto eph = token.subspan(0, 32);
    const auto iv = token.subspan(32, 16);
    const auto ct = token.subspan(48, token.size() - 48 - 32);
    const auto tag = token.subspan(token.size() - 32);

    uint8_t shared[32];
    std::size_t shared_len = sizeof shared;
    EVP_PKEY* mine =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, recipient.private_key.data(), 32);
    EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, eph.data(), 32);
    EVP_PKEY_CTX* dctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
    const bool derived = dctx && theirs && EVP_PKEY_derive_init(dctx) == 1 &&
                         EVP_PKEY_derive_set_peer(dctx, theirs) == 1 &&
                         EVP_PKEY_derive(dctx, shared, &shared_len) == 1;
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(theirs);
    EVP_PKEY_free(mine);
    if (!derived) return false;

    uint8_t keys[64];
    if (!hkdf_sha256(shared, recipient.hash, {}, keys)) return false;
    std::vector<uint8_t> signed_part(iv.begin(), iv.end());
    signed_part.insert(signed_part.end(), ct.begin(), ct.end());
    uint8_t mac[32];
    unsigned mac_len = 0;
    if (!HMAC(EVP_sha256(), keys, 32, signed_part.data(), signed_part.size(), mac, &mac_len) ||
        mac_len != 32 || std::memcmp(mac, tag.data(), 32) != 0)
        return false;

    out.assign(ct.size() + 16, 0);
    int len = 0, tail = 0;
    EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
    const bool ok =
        cctx && EVP_DecryptInit_ex(cctx, EVP_aes_256_cbc(), nullptr, keys + 32, iv.data()) == 1 &&
        EVP_DecryptUpdate(cctx, out.data(), &len, ct.data(), static_cast<int>(ct.size())) == 1 &&
        EVP_DecryptFinal_ex(cctx, out.data() + len, &tail) == 1;
    EVP_CIPHER_CTX_free(cctx);
    out.resize(ok ? static_cast<std::size_t>(len + tail) : 0);
    return ok;
}

// The checks a propagation node and the recipient make of an upload.
std::string check_upload(std::span<const uint8_t> payload, const Lxmf_Identity& recipient,
                         const Lxmf_Identity& sender, int64_t stamp_cost) {
    Msgpack_Reader reader;
    reader_init(reader, payload);
    Msgpack_Value root;
    if (decode_value(reader, root) != Msgpack_Error{} || root.kind != Msgpack_Kind::Array ||
        root.array_items.size() != 2 || root.array_items[1].kind != Msgpack_Kind::Array ||
        root.array_items[1].array_items.size() != 1)
        return "bad payload";
    std::span<const uint8_t> entry;
    if (!value_as_bytes(root.array_items[1].array_items[0], entry) || entry.size() <= 16)
        return "bad entry";
    std::vector<uint8_t> plain;
    if (!decrypt_for(recipient, entry.subspan(16), plain)) return "bad decrypt";
    std::vector<uint8_t> packed(entry.begin(), entry.begin() + 16);
    packed.insert(packed.end(), plain.begin(), plain.end());
    Lxmf_Message message;
    if (!message_unpack(packed, Propagated, message)) return "bad unpack";
    std::string result;
    int value = 0;
    if (message.destination_hash != delivery_destination_hash(recipient.hash))
        result = "bad recipient";
    else if (!message_verify(message, std::span<const uint8_t>(sender.public_key).subspan(32, 32)))
        result = "bad signature";
    else if (stamp_cost > 0 &&
             !stamp_validate(message.stamp, message.message_id, stamp_cost, {}, value))
        result = "bad stamp";
    else
        result = "ok " + message.title + "|" + message.content;
    message_destroy(message);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) return die("usage: RNS_CONFIG IDENTITY MODE LOG RECIPIENT SENDER [COST]");
    const std::string mode = argv[3];
    const std::string log = argv[4];
    Lxmf_Identity recipient, sender;
    if (!identity_load_file(argv[5], recipient) || !identity_load_file(argv[6], sender))
        return die("identities");
    const int64_t cost = argc > 7 ? std::atoll(argv[7]) : 0;
    std::signal(SIGTERM, on_term);

    Rns_Node* node = rns_node_create(argv[1]);
    Rns_Identity* identity = rns_identity_load(argv[2]);
    if (!node || !identity || rns_node_set_identity(node, identity) != 0) return die("node");
    const char* aspects[] = {"propagation"};
    Rns_Destination* own = rns_destination_create(node, identity, "lxmf", aspects, 1, 1);
    if (!own || rns_destination_register_request_handler(own, "/get") != 0 ||
        rns_node_start(node) != 0)
        return die("start");
    rns_destination_announce(own, nullptr, 0);
    log_line(log, "ready");

    std::vector<uint8_t> buffer(17 * 1024 * 1024);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool stopped = false;
    while (!stop_asked && !stopped && std::chrono::steady_clock::now() < end) {
        Rns_Event event{};
        event.payload = buffer.data();
        event.payload_cap = buffer.size();
        if (rns_event_poll(node, &event, 20) != 0 || event.kind == RNS_EVENT_NONE) continue;
        const std::span<const uint8_t> payload(event.payload, event.payload_len);
        switch (event.kind) {
        case RNS_EVENT_LINK_PACKET:
        case RNS_EVENT_RESOURCE_CONCLUDED:
            log_line(log, "upload " + check_upload(payload, recipient, sender, cost));
            break;
        case RNS_EVENT_REQUEST:
            if (std::strncmp(event.request_path, "/get", sizeof event.request_path) != 0) break;
            // The list request's body is an array of two nils.
            if (payload.size() != 3 || payload[0] != 0x92 || payload[1] != 0xc0 ||
                payload[2] != 0xc0) {
                log_line(log, "get bad body");
                break;
            }
            log_line(log, "get");
            if (mode == "answer") {
                const uint8_t answer[] = {0x90};
                rns_request_respond(node, event.request_id, event.request_id_len, answer,
                                    sizeof answer);
            } else if (mode == "close") {
                rns_node_stop(node);
                stopped = true;
            }
            break;
        default: break;
        }
    }
    rns_destination_destroy(own);
    if (!stopped) rns_node_stop(node);
    rns_identity_destroy(identity);
    rns_node_destroy(node);
    return 0;
}
