// Encryption for a destination, decrypted here with the recipient's own key.
#include "bus_harness.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstring>
#include <fstream>
#include <iterator>

// Reads the whole file as bytes; decrypt uses its first 32 bytes as the raw X25519 private key.
static std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Undoes the encryption with the recipient's X25519 private key; empty when it does not check.
static std::vector<uint8_t> decrypt(const std::vector<uint8_t>& priv, const uint8_t salt[16],
                                    const std::vector<uint8_t>& token) {
    // A token is a 32-byte ephemeral public key, a 16-byte IV, the ciphertext and a 32-byte HMAC.
    // CBC padding makes the ciphertext at least one 16-byte block, so anything under 96 bytes
    // cannot be one.
    if (token.size() < 32 + 16 + 16 + 32) return {};
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
    EVP_PKEY* eph = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, token.data(), 32);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(own, nullptr);
    uint8_t shared[32];
    std::size_t len = 32;
    EVP_PKEY_derive_init(dctx);
    EVP_PKEY_derive_set_peer(dctx, eph);
    EVP_PKEY_derive(dctx, shared, &len);
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(eph);
    EVP_PKEY_free(own);

    uint8_t keys[64];
    // HKDF-SHA256, salted with the identity file's hash, stretches the 32-byte shared secret to 64
    // bytes. The first half keys the HMAC and the second half keys AES-256.
    EVP_PKEY_CTX* k = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    len = 64;
    EVP_PKEY_derive_init(k);
    EVP_PKEY_CTX_set_hkdf_md(k, EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_salt(k, salt, 16);
    EVP_PKEY_CTX_set1_hkdf_key(k, shared, 32);
    EVP_PKEY_derive(k, keys, &len);
    EVP_PKEY_CTX_free(k);

    const uint8_t* iv = token.data() + 32;
    std::size_t ct_len = token.size() - 32 - 16 - 32;
    uint8_t mac[32];
    unsigned mac_len = 32;
    // The MAC covers the IV and ciphertext together and is checked before decrypting, so a wrong
    // key returns empty instead of garbage. For example, 16 bytes of plaintext pad to 32 bytes of
    // ciphertext, giving a 112-byte token.
    HMAC(EVP_sha256(), keys, 32, iv, 16 + ct_len, mac, &mac_len);
    if (std::memcmp(mac, token.data() + token.size() - 32, 32) != 0) return {};

    std::vector<uint8_t> plain(ct_len + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, keys + 32, iv);
    EVP_DecryptUpdate(c, plain.data(), &n1, iv + 16, static_cast<int>(ct_len));
    // The final step checks the PKCS#7 padding; when it fails the result is empty.
    bool ok = EVP_DecryptFinal_ex(c, plain.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return {};
    plain.resize(static_cast<std::size_t>(n1 + n2));
    return plain;
}

TEST(LibrnsEncrypt, CiphertextOpensWithTheRecipientsKey) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));

    // The sizes are empty, under a block, one short of a block, an exact block (which gains a
    // whole padding block) and many blocks.
    for (std::size_t size : {0u, 1u, 15u, 16u, 300u}) {
        std::vector<uint8_t> plain(size, 0x61);
        std::vector<uint8_t> out(size + 256);
        uint64_t out_len = 0;
        ASSERT_EQ(rns_destination_encrypt(a->hash.data(), plain.empty() ? nullptr : plain.data(),
                                          plain.size(), out.data(), out.size(), &out_len),
                  0);
        ASSERT_LE(out_len, size + 256);
        out.resize(out_len);
        auto salt = identity_file_hash(a->identity_path);
        auto opened = decrypt(read_file(a->identity_path), salt.data(), out);
        EXPECT_EQ(opened, plain) << "size " << size;
        // B's private key derives a different shared secret, so the MAC check fails and decrypt
        // returns empty.
        EXPECT_EQ(decrypt(read_file(b->identity_path), salt.data(), out), std::vector<uint8_t>{})
            << "another key does not open it";
    }
}

TEST(LibrnsEncrypt, SmallBufferAndUnknownRecipient) {
    Test_Bus bus;
    auto a = bus.node();
    const uint8_t plain[40] = {};
    uint8_t out[256];
    uint64_t need = 0;
    EXPECT_EQ(rns_destination_encrypt(a->hash.data(), plain, 40, out, 10, &need),
              RNS_STATUS_BUFFER_TOO_SMALL);
    // 40 bytes pad to 48, so the call reports 32 + 16 + 48 + 32 = 128 bytes needed even though it
    // writes nothing into the 10-byte buffer.
    EXPECT_EQ(need, 32u + 16 + 48 + 32);

    std::array<uint8_t, 16> nobody{};
    nobody.fill(0x99);
    // This destination was never announced, so encryption must fail with an error other than a
    // short buffer.
    Rns_Status st = rns_destination_encrypt(nobody.data(), plain, 40, out, sizeof out, &need);
    EXPECT_NE(st, 0);
    EXPECT_NE(st, RNS_STATUS_BUFFER_TOO_SMALL);
}
