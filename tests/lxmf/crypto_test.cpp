/*
 * Checks the crypto helpers against fixed expected outputs and against libcrypto itself. Fixed hex
 * answers cover digests, HKDF, Ed25519 and X25519; `libcrypto_hkdf` is an independent HKDF for
 * comparing many random inputs with `hkdf_sha256`. Each test builds its inputs with `from_hex`,
 * `bytes_of` or `byte_range` and compares results as lowercase hex through `to_hex`, so an
 * expected string must be written in lowercase.
 */
#include <gtest/gtest.h>

#include "bytes_util.h"
#include "lxmf/crypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

TEST(Crypto, Sha256KnownAnswers) {
    Digest d;
    // The second check below hashes empty input. The short hash must then be the first 16 bytes of
    // this "abc" digest, which is why its expected text is this digest's first 32 hex digits.
    sha256_digest(bytes_of("abc"), d);
    EXPECT_EQ(to_hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256_digest({}, d);
    EXPECT_EQ(to_hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_hex(short_hash(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223");
}

namespace {

// Half-open range: byte_range(0x00, 0x50) gives the 80 bytes 0x00 through 0x4f.
std::vector<uint8_t> byte_range(int from, int to) {
    std::vector<uint8_t> out;
    for (int b = from; b < to; b++) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// libcrypto's own HKDF, as the reference for ours.
std::vector<uint8_t> libcrypto_hkdf(std::span<const uint8_t> key, std::span<const uint8_t> salt,
                                    std::span<const uint8_t> info, std::size_t length) {
    // An empty span's data() may be null, so a pointer to this byte is passed with length zero
    // instead.
    static const uint8_t none = 0;
    std::vector<uint8_t> out(length);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t got = length;
    // The chain stops at the first failing call. It also requires the derive to fill exactly
    // `length` bytes. On failure EXPECT_TRUE records it, and the returned zeros then fail the
    // caller's comparison too.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, key.empty() ? &none : key.data(),
                                               static_cast<int>(key.size())) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.empty() ? &none : salt.data(),
                                                static_cast<int>(salt.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, info.empty() ? &none : info.data(),
                                                static_cast<int>(info.size())) == 1 &&
                    EVP_PKEY_derive(ctx, out.data(), &got) == 1 && got == length;
    EVP_PKEY_CTX_free(ctx);
    EXPECT_TRUE(ok);
    return out;
}

} // namespace

TEST(Crypto, HkdfRfc5869KnownAnswers) {
    struct Case {
        std::vector<uint8_t> ikm, salt, info;
        std::string okm;
    };
    const Case cases[] = {
        {std::vector<uint8_t>(22, 0x0b), from_hex("000102030405060708090a0b0c"),
         from_hex("f0f1f2f3f4f5f6f7f8f9"),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {byte_range(0x00, 0x50), byte_range(0x60, 0xb0), byte_range(0xb0, 0x100),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {std::vector<uint8_t>(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        // The output length comes from the expected text: 84 hex digits in the first case ask for
        // 42 bytes, and 164 in the second ask for 82.
        std::vector<uint8_t> okm(c.okm.size() / 2);
        // The third case passes an empty salt and info, so both go in as zero-length spans.
        ASSERT_TRUE(hkdf_sha256(c.ikm, c.salt, c.info, okm));
        EXPECT_EQ(to_hex(okm), c.okm);
    }
}

TEST(Crypto, HkdfMatchesLibcrypto) {
    // Keys and salts around the 64-byte block (longer ones are hashed first), info that
    // does and does not share a block with the previous output, outputs across blocks.
    for (std::size_t key_length : {0, 1, 32, 64, 65, 200})
        for (std::size_t salt_length : {0, 32, 64, 65})
            for (std::size_t info_length : {0, 22, 23, 100})
                for (std::size_t length : {1, 31, 32, 33, 256, 8160}) {
                    // 6 key, 4 salt, 4 info and 6 output lengths make 576 comparisons. The largest
                    // output, 8160 bytes, is 255 blocks of 32.
                    std::vector<uint8_t> key(key_length), salt(salt_length), info(info_length);
                    ASSERT_TRUE(random_bytes(key) && random_bytes(salt) && random_bytes(info));
                    std::vector<uint8_t> ours(length);
                    ASSERT_TRUE(hkdf_sha256(key, salt, info, ours));
                    EXPECT_EQ(ours, libcrypto_hkdf(key, salt, info, length))
                        << key_length << " " << salt_length << " " << info_length << " " << length;
                }

    // More than 255 blocks is refused and leaves zeros.
    std::vector<uint8_t> too_long(255 * 32 + 1, 0xff);
    // 8161 bytes needs a 256th block. The buffer is first filled with 0xff, so the all-zero check
    // shows the refusal cleared it.
    EXPECT_FALSE(hkdf_sha256(bytes_of("k"), {}, {}, too_long));
    EXPECT_EQ(too_long, std::vector<uint8_t>(too_long.size(), 0));
}

TEST(Crypto, DigestOfPartsIsTheDigestOfTheJoinedBytes) {
    std::vector<uint8_t> a = byte_range(0, 100), b = byte_range(100, 256);
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    Digest whole, parts;
    sha256_digest(joined, whole);
    // The empty middle part must add nothing to the digest.
    sha256_digest_parts({a, {}, b}, parts);
    EXPECT_EQ(parts, whole);
    sha256_digest_parts({}, parts);
    // No parts at all must give the same digest as sha256_digest({}) in Sha256KnownAnswers.
    EXPECT_EQ(to_hex(parts), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, Ed25519Rfc8032Test1) {
    std::vector<uint8_t> seed =
        from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    std::array<uint8_t, 32> pub{};
    // The fixed-extent span needs at least 32 bytes, which the 64 hex digits above supply.
    ASSERT_TRUE(ed25519_public_key(std::span<const uint8_t, 32>(seed.data(), 32), pub));
    EXPECT_EQ(to_hex(pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    Signature sig;
    ASSERT_TRUE(ed25519_sign(std::span<const uint8_t, 32>(seed.data(), 32), {}, sig));
    EXPECT_EQ(to_hex(sig), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                           "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(signature_verify(pub, {}, sig));

    Signature bad = sig;
    bad[0] ^= 1;
    // One flipped bit in the signature must fail verification.
    EXPECT_FALSE(signature_verify(pub, {}, bad));
    EXPECT_FALSE(signature_verify(pub, bytes_of("x"), sig));
    // A 31-byte key and a 63-byte signature must be refused for their length alone.
    EXPECT_FALSE(signature_verify(std::span(pub).first(31), {}, sig));
    EXPECT_FALSE(signature_verify(pub, {}, std::span(sig).first(63)));
}

TEST(Crypto, X25519Rfc7748Section61) {
    struct Case {
        const char* private_key;
        const char* public_key;
    };
    for (const Case& c : {
             Case{"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
                  "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
             Case{"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
                  "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
         }) {
        std::vector<uint8_t> priv = from_hex(c.private_key);
        std::array<uint8_t, 32> pub{};
        ASSERT_TRUE(x25519_public_key(std::span<const uint8_t, 32>(priv.data(), 32), pub));
        EXPECT_EQ(to_hex(pub), c.public_key);
    }
}

// Two 32-byte draws match by chance with probability 2^-256, so equality here means the generator
// is not random.
TEST(Crypto, RandomBytesDiffer) {
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    EXPECT_NE(a, b);
}
