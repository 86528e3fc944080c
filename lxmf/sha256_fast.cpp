// SHA-256 work on the stamp's hot paths, over the low-level interface: libcrypto's EVP
// calls set up a context and look up their algorithms every time, which was most of the
// cost of a stamp workblock (3000 salts and HKDF derivations). For HKDF-SHA256 (RFC 5869)
// a key's two padded blocks are hashed once and their states copied for each HMAC.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "lxmf/crypto.h"

namespace {

// RFC 5869: at most 255 blocks of output.
constexpr std::size_t HKDF_MAX_OUTPUT = 255 * SHA256_DIGEST_LENGTH;

// The SHA-256 states after the key's inner and outer padded blocks.
struct Hmac_Key {
    SHA256_CTX inner;
    SHA256_CTX outer;
};

void hmac_key(Hmac_Key& out, std::span<const uint8_t> key) {
    std::array<uint8_t, SHA256_CBLOCK> block{};
    if (key.size() > block.size())
        SHA256(key.data(), key.size(), block.data());
    else
        std::copy(key.begin(), key.end(), block.begin());
    std::array<uint8_t, SHA256_CBLOCK> pad;
    for (std::size_t i = 0; i < pad.size(); i++) pad[i] = block[i] ^ 0x36;
    SHA256_Init(&out.inner);
    SHA256_Update(&out.inner, pad.data(), pad.size());
    for (std::size_t i = 0; i < pad.size(); i++) pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&out.outer);
    SHA256_Update(&out.outer, pad.data(), pad.size());
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
}

// HMAC of the parts joined.
void hmac(const Hmac_Key& key, std::initializer_list<std::span<const uint8_t>> parts, Digest& out) {
    SHA256_CTX ctx = key.inner;
    for (std::span<const uint8_t> part : parts) SHA256_Update(&ctx, part.data(), part.size());
    SHA256_Final(out.data(), &ctx);
    ctx = key.outer;
    SHA256_Update(&ctx, out.data(), out.size());
    // SHA256_Final wipes the buffered input; what the state keeps is the digest itself.
    SHA256_Final(out.data(), &ctx);
}

} // namespace

void sha256_digest_parts(std::initializer_list<std::span<const uint8_t>> parts, Digest& out) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (std::span<const uint8_t> part : parts) SHA256_Update(&ctx, part.data(), part.size());
    SHA256_Final(out.data(), &ctx);
}

bool hkdf_sha256(std::span<const uint8_t> key, std::span<const uint8_t> salt,
                 std::span<const uint8_t> info, std::span<uint8_t> out) {
    if (out.size() > HKDF_MAX_OUTPUT) {
        std::fill(out.begin(), out.end(), 0);
        return false;
    }
    // Extract: an empty salt pads to the same block as HashLen zero bytes.
    Hmac_Key hmac_state;
    hmac_key(hmac_state, salt);
    Digest prk;
    hmac(hmac_state, {key}, prk);

    // Expand: T(i) = HMAC(PRK, T(i-1) || info || i), T(0) empty.
    hmac_key(hmac_state, prk);
    Digest block{};
    std::size_t previous = 0;
    uint8_t counter = 1;
    for (std::size_t done = 0; done < out.size(); counter++) {
        hmac(hmac_state, {std::span<const uint8_t>(block).first(previous), info, {&counter, 1}},
             block);
        previous = block.size();
        const std::size_t n = std::min(block.size(), out.size() - done);
        std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    OPENSSL_cleanse(prk.data(), prk.size());
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(&hmac_state, sizeof hmac_state);
    return true;
}
