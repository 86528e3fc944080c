/*
 * Creates, loads, saves and uses an identity built from a 64-byte private key: the first 32 bytes
 * are an X25519 key and the last 32 an Ed25519 seed. identity_from_private derives the 64-byte
 * public key, the signing key and the hash, then marks the identity valid; both generating and
 * loading end in it. Private bytes are wiped with OPENSSL_cleanse before a struct is reset and
 * after a file is read. A save writes a temporary file and renames it over the path.
 */
#include "lxmf/identity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const NOT_REGULAR = "not a regular file";

// Wipes both secret arrays first, then resets every field to its default.
void identity_clear(Lxmf_Identity& identity) {
    OPENSSL_cleanse(identity.private_key.data(), identity.private_key.size());
    OPENSSL_cleanse(identity.signing_key.data(), identity.signing_key.size());
    identity = Lxmf_Identity{};
}

// Loops over short writes and retries on EINTR. Any other error, or a write of 0 bytes, fails.
bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool identity_generate(Lxmf_Identity& out) {
    identity_clear(out);
    if (!random_bytes(out.private_key) || !identity_from_private(out)) {
        identity_clear(out);
        return false;
    }
    return true;
}

// Expects private_key to be filled already. On failure only valid is cleared, so public_key may be
// left partly written.
bool identity_from_private(Lxmf_Identity& identity) {
    auto priv = std::span<const uint8_t, IDENTITY_KEY_LENGTH>(identity.private_key);
    auto pub = std::span<uint8_t, IDENTITY_KEY_LENGTH>(identity.public_key);
    if (!x25519_public_key(priv.first<32>(), pub.first<32>()) ||
        !ed25519_public_key(priv.last<32>(), pub.last<32>())) {
        identity.valid = false;
        return false;
    }
    // signing_key is the Ed25519 seed followed by the Ed25519 public key.
    std::copy(priv.begin() + 32, priv.end(), identity.signing_key.begin());
    std::copy(pub.begin() + 32, pub.end(), identity.signing_key.begin() + 32);
    // The hash covers all 64 public bytes, X25519 half first.
    identity.hash = short_hash(identity.public_key);
    identity.valid = true;
    return true;
}

bool identity_from_bytes(std::span<const uint8_t> bytes, Lxmf_Identity& out) {
    identity_clear(out);
    if (bytes.size() != IDENTITY_KEY_LENGTH) return false;
    std::copy(bytes.begin(), bytes.end(), out.private_key.begin());
    if (!identity_from_private(out)) {
        identity_clear(out);
        return false;
    }
    return true;
}

// On failure, problem (when given) receives a reason, and out is left cleared.
bool identity_load_file(const std::string& path, Lxmf_Identity& out, std::string* problem) {
    identity_clear(out);
    const auto fail = [&](std::string why) {
        if (problem != nullptr) *problem = std::move(why);
        return false;
    };
    // Non-blocking and only a regular file: a FIFO or device planted at the path
    // must not hang the start. A symbolic link is not followed.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    // A link (ELOOP) or a socket (ENXIO).
    if (fd < 0) return fail(errno == ELOOP || errno == ENXIO ? NOT_REGULAR : std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(NOT_REGULAR);
    }
    // One byte more than a key tells a longer file from a good one without reading it all.
    std::array<uint8_t, IDENTITY_KEY_LENGTH + 1> buffer{};
    std::size_t got = 0;
    int read_error = 0;
    // Reads up to 65 bytes and stops early at end of file. A read error discards whatever was
    // already read.
    while (got < buffer.size()) {
        ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read_error = errno;
            got = 0;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    // Exactly 64 bytes are needed, so a key file with a trailing newline fails with "not 64
    // bytes".
    bool ok = got == IDENTITY_KEY_LENGTH && identity_from_bytes({buffer.data(), got}, out);
    // The buffer is wiped whatever the outcome.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (ok) return true;
    if (read_error != 0) return fail(std::strerror(read_error));
    // A 64-byte file from which no keys can be derived is reported as "not a usable key".
    return fail(got == IDENTITY_KEY_LENGTH ? "not a usable key" : "not 64 bytes");
}

bool identity_save_file(const Lxmf_Identity& identity, const std::string& path,
                        std::string* problem) {
    if (!identity.valid) {
        if (problem != nullptr) *problem = "no identity to save";
        return false;
    }
    // mkstemp creates the file with bits 0600, so the key is never readable by others.
    std::string temp = path + ".tmp.XXXXXX";
    // mkstemp replaces the six X characters of temp in place, so afterwards temp names the file it
    // created.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (problem != nullptr) *problem = std::strerror(errno);
        return false;
    }
    // errno is cleared so the message below can tell a real error from a write that returned 0.
    errno = 0;
    bool ok =
        fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, identity.private_key) && fsync(fd) == 0;
    // close runs even when an earlier step failed, and a failed close also fails the save.
    ok = close(fd) == 0 && ok;
    // The rename happens only after fsync, so the path holds either the old file or the complete
    // new key.
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // A write of nothing sets no errno: the disk was full.
        if (problem != nullptr) *problem = std::strerror(errno != 0 ? errno : ENOSPC);
        // The temporary file is removed on any failure, including a failed rename.
        unlink(temp.c_str());
    }
    return ok;
}

std::array<uint8_t, IDENTITY_KEY_LENGTH> identity_public_key(const Lxmf_Identity& identity) {
    return identity.public_key;
}

// Signs with the Ed25519 seed, the last 32 private bytes. An invalid identity gives false and a
// zeroed signature.
bool identity_sign(const Lxmf_Identity& identity, std::span<const uint8_t> message,
                   Signature& out) {
    out.fill(0);
    if (!identity.valid) return false;
    return ed25519_sign(std::span<const uint8_t, IDENTITY_KEY_LENGTH>(identity.private_key)
                            .last<ED25519_KEY_LENGTH>(),
                        message, out);
}
