#include <gtest/gtest.h>

#include "bytes_util.h"
#include "lxmf/crypto.h"

TEST(Crypto, Sha256KnownAnswers) {
    Digest d;
    sha256_digest(bytes_of("abc"), d);
    EXPECT_EQ(to_hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256_digest({}, d);
    EXPECT_EQ(to_hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_hex(short_hash(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(Crypto, HkdfRfc5869Case1) {
    std::vector<uint8_t> ikm(22, 0x0b);
    std::vector<uint8_t> salt = from_hex("000102030405060708090a0b0c");
    std::vector<uint8_t> info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    std::vector<uint8_t> okm(42);
    ASSERT_TRUE(hkdf_sha256(ikm, salt, info, okm));
    EXPECT_EQ(to_hex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                           "34007208d5b887185865");
}

TEST(Crypto, Ed25519Rfc8032Test1) {
    std::vector<uint8_t> seed =
        from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    std::array<uint8_t, 32> pub{};
    ASSERT_TRUE(ed25519_public_key(std::span<const uint8_t, 32>(seed.data(), 32), pub));
    EXPECT_EQ(to_hex(pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    Signature sig;
    ASSERT_TRUE(ed25519_sign(std::span<const uint8_t, 32>(seed.data(), 32), {}, sig));
    EXPECT_EQ(to_hex(sig), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                           "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(signature_verify(pub, {}, sig));

    Signature bad = sig;
    bad[0] ^= 1;
    EXPECT_FALSE(signature_verify(pub, {}, bad));
    EXPECT_FALSE(signature_verify(pub, bytes_of("x"), sig));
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

TEST(Crypto, RandomBytesDiffer) {
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    EXPECT_NE(a, b);
}
