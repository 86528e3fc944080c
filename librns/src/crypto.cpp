// Hashes, signatures and encryption for a destination, from libcrypto.
#include "internal.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>

// RAND_bytes takes an int count, so n is cast. The result is true only when RAND_bytes returns 1.
bool random_bytes(uint8_t* out, std::size_t n) {
    return RAND_bytes(out, static_cast<int>(n)) == 1;
}

// Aborts rather than return an id that was not filled with random bytes.
Id16 random_id() {
    Id16 id{};
    if (!random_bytes(id.data(), id.size())) std::abort();
    return id;
}

// One digest and one context per thread, made once: a node start checks two hashes for each of
// thousands of remembered keys, and making them afresh cost more than the hashing.
namespace {
// Fetches SHA-256 and a context on construction. Either may come back null, which sha256 checks on
// every call. Both are freed when the thread ends.
struct Digest_Context {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Digest_Context() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
};
} // namespace

std::array<uint8_t, 32> sha256(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Each thread gets its own context, and EVP_DigestInit_ex2 resets it on every call, so one
    // context serves all hashes of a thread.
    thread_local Digest_Context digest;
    std::array<uint8_t, 32> out{};
    // Any failure aborts, so callers always get a real digest of a followed by b.
    if (!digest.md || !digest.ctx || EVP_DigestInit_ex2(digest.ctx, digest.md, nullptr) != 1 ||
        EVP_DigestUpdate(digest.ctx, a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(digest.ctx, b.data(), b.size()) != 1 ||
        EVP_DigestFinal_ex(digest.ctx, out.data(), nullptr) != 1)
        std::abort();
    return out;
}

Id16 destination_hash(std::span<const uint8_t> name_hash, std::span<const uint8_t> identity_hash) {
    // identity_hash.first(16) needs at least 16 bytes; only those 16 take part in the hash.
    return to_id(sha256(name_hash, identity_hash.first(16)).data());
}

// Derives a 32-byte public key from a raw 32-byte private key of the given type. The temporary key
// is freed on both outcomes.
static bool raw_public(int type, const uint8_t* priv, uint8_t out[32]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(type, nullptr, priv, 32);
    if (!key) return false;
    std::size_t len = 32;
    bool ok = EVP_PKEY_get_raw_public_key(key, out, &len) == 1 && len == 32;
    EVP_PKEY_free(key);
    return ok;
}

// private_key holds the X25519 key in bytes 0–31 and the Ed25519 key in bytes 32–63, and
// public_key is laid out the same way. The hash is the first 16 bytes of SHA-256 over all 64
// public bytes.
bool identity_derive(Rns_Identity& id) {
    if (!raw_public(EVP_PKEY_X25519, id.private_key, id.public_key) ||
        !raw_public(EVP_PKEY_ED25519, id.private_key + 32, id.public_key + 32))
        return false;
    auto digest = sha256({id.public_key, 64});
    std::memcpy(id.hash.data(), digest.data(), 16);
    return true;
}

// Signs with the second half of the private key. Ed25519 in EVP is one-shot, hence the null digest
// and the single EVP_DigestSign call.
bool ed25519_sign(const Rns_Identity& id, std::span<const uint8_t> msg, uint8_t sig[64]) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, id.private_key + 32, 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 64;
    bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, sig, &len, msg.data(), msg.size()) == 1 && len == 64;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Any failure, including a malformed public key, reads as an invalid signature.
bool ed25519_verify(const uint8_t pub[32], std::span<const uint8_t> msg, const uint8_t sig[64]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, sig, 64, msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// The size is 32 ephemeral public bytes, a 16-byte IV, PKCS#7-padded ciphertext and a 32-byte
// HMAC. Padding always adds 1 to 16 bytes. Examples: 0 gives 96, 16 gives 112, 20 gives 112.
std::size_t encrypted_size(std::size_t plain_len) {
    return 32 + 16 + (plain_len / 16 + 1) * 16 + 32;
}

// The context is made only when the private key parsed. Each free call accepts null.
static bool x25519_shared(const uint8_t priv[32], const uint8_t peer_pub[32], uint8_t out[32]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_pub, 32);
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    std::size_t len = 32;
    bool ok = peer && ctx && EVP_PKEY_derive_init(ctx) == 1 &&
              EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, out, &len) == 1 &&
              len == 32;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(key);
    return ok;
}

// HKDF-SHA256 with the 16-byte id as salt and no info. encrypt_for uses the first 32 output bytes
// as the HMAC key and the last 32 as the AES key.
static bool hkdf64(const uint8_t secret[32], const Id16& salt, uint8_t out[64]) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t len = 64;
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), 16) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, secret, 32) == 1 &&
              EVP_PKEY_derive(ctx, out, &len) == 1 && len == 64;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Ephemeral X25519 public key, IV, AES-256-CBC ciphertext, HMAC-SHA256 over IV and ciphertext.
bool encrypt_for(const uint8_t x25519_pub[32], const Id16& identity_hash,
                 std::span<const uint8_t> plain, Bytes& out) {
    // A fresh ephemeral key per call makes two encryptions of the same plaintext differ.
    uint8_t eph[32], eph_pub[32], shared[32], keys[64];
    if (!random_bytes(eph, 32) || !raw_public(EVP_PKEY_X25519, eph, eph_pub) ||
        !x25519_shared(eph, x25519_pub, shared) || !hkdf64(shared, identity_hash, keys))
        return false;
    out.assign(encrypted_size(plain.size()), 0);
    std::memcpy(out.data(), eph_pub, 32);
    uint8_t* iv = out.data() + 32;
    uint8_t* ct = iv + 16;
    if (!random_bytes(iv, 16)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys + 32, iv) == 1 &&
              EVP_EncryptUpdate(ctx, ct, &n1, plain.data(), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, ct + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    std::size_t ct_len = static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2);
    unsigned mac_len = 32;
    // Checks that the padding gave exactly the predicted length. The HMAC then covers IV and
    // ciphertext, which lie contiguously from iv, and its tag fills the last 32 bytes.
    ok = ok && 48 + ct_len + 32 == out.size() &&
         HMAC(EVP_sha256(), keys, 32, iv, 16 + ct_len, ct + ct_len, &mac_len) != nullptr;
    // The ephemeral key, shared secret and derived keys are wiped once they have been used.
    OPENSSL_cleanse(eph, sizeof eph);
    OPENSSL_cleanse(shared, sizeof shared);
    OPENSSL_cleanse(keys, sizeof keys);
    // On failure out is emptied, so no partial ciphertext is handed on.
    if (!ok) out.clear();
    return ok;
}
