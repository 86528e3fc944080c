// The own identity: an X25519 and an Ed25519 key pair, its file and its hash.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "lxmf/crypto.h"
#include "lxmf/hex.h"

constexpr std::size_t IDENTITY_KEY_LENGTH = 64;

struct Lxmf_Identity {
    // Bytes 0-31 the X25519 private key, 32-63 the Ed25519 seed; the identity file holds
    // exactly these 64 bytes.
    std::array<uint8_t, IDENTITY_KEY_LENGTH> private_key{};
    // X25519 public key, then Ed25519 public key.
    std::array<uint8_t, IDENTITY_KEY_LENGTH> public_key{};
    Hash hash{};
    // The Ed25519 secret key: seed followed by its public key.
    std::array<uint8_t, IDENTITY_KEY_LENGTH> signing_key{};
    bool valid = false;
};

bool identity_generate(Lxmf_Identity& out);
bool identity_from_private(Lxmf_Identity& identity);
bool identity_from_bytes(std::span<const uint8_t> bytes, Lxmf_Identity& out);
// Only a regular file at the path itself (no symbolic link, FIFO or device).
// On failure `problem`, when given, says why: "not a regular file", "not 64
// bytes", or the system's reason ("Permission denied").
bool identity_load_file(const std::string& path, Lxmf_Identity& out,
                        std::string* problem = nullptr);
// Replaces the file atomically; it never exists with permission bits wider than 0600.
// On failure `problem`, when given, holds the system's reason.
bool identity_save_file(const Lxmf_Identity& identity, const std::string& path,
                        std::string* problem = nullptr);
std::array<uint8_t, IDENTITY_KEY_LENGTH> identity_public_key(const Lxmf_Identity& identity);
bool identity_sign(const Lxmf_Identity& identity, std::span<const uint8_t> message, Signature& out);
