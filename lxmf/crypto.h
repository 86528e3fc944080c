// Thin wrappers over libcrypto for the primitives the protocol uses.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "lxmf/hex.h"

constexpr std::size_t ED25519_KEY_LENGTH = 32;
constexpr std::size_t ED25519_SIGNATURE_LENGTH = 64;
constexpr std::size_t X25519_KEY_LENGTH = 32;

using Signature = std::array<uint8_t, ED25519_SIGNATURE_LENGTH>;

void sha256_digest(std::span<const uint8_t> bytes, Digest& out);
// SHA-256 of the parts joined, without joining them.
void sha256_digest_parts(std::initializer_list<std::span<const uint8_t>> parts, Digest& out);
// The first 16 bytes of the SHA-256 of the bytes.
Hash short_hash(std::span<const uint8_t> bytes);
// RFC 5869 extract-then-expand; fills all of `out`.
bool hkdf_sha256(std::span<const uint8_t> key, std::span<const uint8_t> salt,
                 std::span<const uint8_t> info, std::span<uint8_t> out);
// Cryptographically secure random bytes.
bool random_bytes(std::span<uint8_t> out);

// X25519 of the (clamped) private scalar with the base point.
bool x25519_public_key(std::span<const uint8_t, X25519_KEY_LENGTH> private_key,
                       std::span<uint8_t, X25519_KEY_LENGTH> out);
bool ed25519_public_key(std::span<const uint8_t, ED25519_KEY_LENGTH> seed,
                        std::span<uint8_t, ED25519_KEY_LENGTH> out);
// Pure Ed25519 signature of the message with the key made from the seed.
bool ed25519_sign(std::span<const uint8_t, ED25519_KEY_LENGTH> seed,
                  std::span<const uint8_t> message, Signature& out);
// False for a key or signature of the wrong length and for a key that is not a curve point.
bool signature_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature);
