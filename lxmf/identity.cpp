#include "lxmf/identity.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void identity_clear(Lxmf_Identity& identity) {
    OPENSSL_cleanse(identity.private_key.data(), identity.private_key.size());
    OPENSSL_cleanse(identity.signing_key.data(), identity.signing_key.size());
    identity = Lxmf_Identity{};
}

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

bool identity_from_private(Lxmf_Identity& identity) {
    auto priv = std::span<const uint8_t, IDENTITY_KEY_LENGTH>(identity.private_key);
    auto pub = std::span<uint8_t, IDENTITY_KEY_LENGTH>(identity.public_key);
    if (!x25519_public_key(priv.first<32>(), pub.first<32>()) ||
        !ed25519_public_key(priv.last<32>(), pub.last<32>())) {
        identity.valid = false;
        return false;
    }
    std::copy(priv.begin() + 32, priv.end(), identity.signing_key.begin());
    std::copy(pub.begin() + 32, pub.end(), identity.signing_key.begin() + 32);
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

bool identity_load_file(const std::string& path, Lxmf_Identity& out) {
    identity_clear(out);
    // Non-blocking and only a regular file: a FIFO or device planted at the path
    // must not hang the start. A symbolic link is not followed.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // One byte more than a key tells a longer file from a good one without reading it all.
    std::array<uint8_t, IDENTITY_KEY_LENGTH + 1> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            got = 0;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    bool ok = got == IDENTITY_KEY_LENGTH && identity_from_bytes({buffer.data(), got}, out);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return ok;
}

bool identity_save_file(const Lxmf_Identity& identity, const std::string& path) {
    if (!identity.valid) return false;
    // mkstemp creates the file with bits 0600, so the key is never readable by others.
    std::string temp = path + ".tmp.XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok =
        fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, identity.private_key) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

std::array<uint8_t, IDENTITY_KEY_LENGTH> identity_public_key(const Lxmf_Identity& identity) {
    return identity.public_key;
}

bool identity_sign(const Lxmf_Identity& identity, std::span<const uint8_t> message,
                   Signature& out) {
    out.fill(0);
    if (!identity.valid) return false;
    return ed25519_sign(std::span<const uint8_t, IDENTITY_KEY_LENGTH>(identity.private_key)
                            .last<ED25519_KEY_LENGTH>(),
                        message, out);
}
