/*
 * Computes SHA-256 hashes, random bytes, X25519 and Ed25519 public keys, and Ed25519 signatures
 * through OpenSSL's EVP interface. Keys and digest contexts are held in unique_ptrs with custom
 * deleters, so every return path frees them. Failure comes back as false, or as an all-zero digest
 * for sha256_digest, rather than as an exception.
 */
#include "lxmf/crypto.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

struct Pkey_Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Md_Ctx_Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Pkey_Free>;
using Md_Ctx = std::unique_ptr<EVP_MD_CTX, Md_Ctx_Free>;

// RAND_bytes takes an int length, so a larger span is refused rather than truncated.
bool fits_int(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// False for a null key, which is how a failed key construction arrives here, and whenever OpenSSL
// returns other than exactly 32 bytes.
bool raw_public_key(const Pkey& key, std::span<uint8_t, 32> out) {
    if (!key) return false;
    std::size_t length = out.size();
    return EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) == 1 && length == out.size();
}

} // namespace

// On failure or an unexpected length the digest is all zeros, so the output is the only sign of
// failure.
void sha256_digest(std::span<const uint8_t> bytes, Digest& out) {
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.size())
        out.fill(0);
}

// Keeps 16 of the 32 digest bytes, the size of a Hash.
Hash short_hash(std::span<const uint8_t> bytes) {
    Digest digest;
    sha256_digest(bytes, digest);
    Hash out;
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

bool random_bytes(std::span<uint8_t> out) {
    if (!fits_int(out.size())) return false;
    // An empty span succeeds without calling RAND_bytes.
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool x25519_public_key(std::span<const uint8_t, X25519_KEY_LENGTH> private_key,
                       std::span<uint8_t, X25519_KEY_LENGTH> out) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                          private_key.size()));
    return raw_public_key(key, out);
}

bool ed25519_public_key(std::span<const uint8_t, ED25519_KEY_LENGTH> seed,
                        std::span<uint8_t, ED25519_KEY_LENGTH> out) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    return raw_public_key(key, out);
}

bool ed25519_sign(std::span<const uint8_t, ED25519_KEY_LENGTH> seed,
                  std::span<const uint8_t> message, Signature& out) {
    // The output is zeroed here and again on any failure, so a failed call never leaves a partial
    // signature.
    out.fill(0);
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    Md_Ctx ctx(EVP_MD_CTX_new());
    // length is passed in as the buffer size and comes back as the size written; any result other
    // than 64 bytes is treated as a failure.
    std::size_t length = out.size();
    bool ok = key && ctx &&
              EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) == 1 &&
              length == out.size();
    if (!ok) out.fill(0);
    return ok;
}

bool signature_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature) {
    // The length checks run before any OpenSSL call, so a wrong-sized key or signature fails
    // without allocating.
    if (public_key.size() != ED25519_KEY_LENGTH || signature.size() != ED25519_SIGNATURE_LENGTH)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                         public_key.size()));
    Md_Ctx ctx(EVP_MD_CTX_new());
    // Ed25519 signs the message directly, which is why the digest argument of the init call is
    // null.
    return key && ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(),
                            data.size()) == 1;
}
