/*
 * Checks identity handling and destination hashing. It covers building an identity from 64 private
 * bytes, signing, and saving and loading key files, including refusing files of the wrong size or
 * kind. It also covers deriving destination names, hashes and kinds from an identity hash. The
 * anonymous-namespace helpers write, stat and read files directly, so tests can plant bad files
 * and check permissions without going through the code under test. Each test builds its own state,
 * and file tests work inside a fresh Temp_Dir.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes_util.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "temp_dir.h"

namespace {

// The ofstream temporary is flushed and closed at the end of its full expression, before chmod
// runs. chmod then sets the exact mode whatever the process umask is.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    chmod(path.c_str(), mode);
}

// Masking with 07777 drops the file-type bits and keeps only the permission, setuid, setgid and
// sticky bits. A regular file saved as 0600 therefore compares equal to 0600u.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file through istreambuf_iterator. A path that cannot be opened gives an
    // empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// identity_from_bytes derives the 64-byte public key from the private bytes. The identity hash
// must equal short_hash of exactly those public bytes, and the private bytes are kept unchanged.
TEST(Identity, DerivesKeysAndHashFromThePrivateBytes) {
    // X25519 key of RFC 7748 Alice, Ed25519 seed of RFC 8032 test 1.
    std::vector<uint8_t> priv =
        from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"
                 "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    Lxmf_Identity id;
    ASSERT_TRUE(identity_from_bytes(priv, id));
    EXPECT_TRUE(id.valid);
    std::string pub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
                      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    EXPECT_EQ(to_hex(identity_public_key(id)), pub);
    EXPECT_EQ(id.hash, short_hash(from_hex(pub)));
    EXPECT_EQ(to_hex(id.private_key), to_hex(priv));

    Signature sig;
    // Ed25519 signatures are deterministic, so signing the empty message with this seed must give
    // exactly these 64 bytes.
    ASSERT_TRUE(identity_sign(id, {}, sig));
    EXPECT_EQ(to_hex(sig), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                           "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
}

TEST(Identity, RefusesWrongLengthsAndInvalidIdentities) {
    Lxmf_Identity id;
    // Zero, 63 and 65 bytes are all refused. Each failure must leave the identity invalid with a
    // zeroed hash rather than half-filled.
    for (std::size_t n : {0u, 63u, 65u}) {
        EXPECT_FALSE(identity_from_bytes(std::vector<uint8_t>(n, 1), id)) << n;
        EXPECT_FALSE(id.valid);
        EXPECT_EQ(id.hash, Hash{});
    }
    // A default-constructed identity is not valid. Signing with it must fail and zero the
    // pre-filled signature, and saving it must fail.
    Lxmf_Identity invalid;
    Signature sig;
    sig.fill(9);
    EXPECT_FALSE(identity_sign(invalid, bytes_of("m"), sig));
    EXPECT_EQ(sig, Signature{});
    Temp_Dir dir;
    EXPECT_FALSE(identity_save_file(invalid, dir.file("identity")));
}

TEST(Identity, FileRoundTripAndLengths) {
    Temp_Dir dir;
    Lxmf_Identity made;
    ASSERT_TRUE(identity_generate(made));
    std::string path = dir.file("identity");
    ASSERT_TRUE(identity_save_file(made, path));
    // The saved key file must be owner-only and hold exactly the 64 private bytes.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path).size(), 64u);

    Lxmf_Identity loaded;
    ASSERT_TRUE(identity_load_file(path, loaded));
    EXPECT_EQ(loaded.public_key, made.public_key);
    EXPECT_EQ(loaded.hash, made.hash);

    std::string problem;
    // Every wrong size, including one far over 64, gives the same problem text and leaves loaded
    // invalid.
    for (std::size_t n : {0u, 63u, 65u, 4096u}) {
        write_file(path, std::vector<uint8_t>(n, 0x41), 0600);
        EXPECT_FALSE(identity_load_file(path, loaded, &problem)) << n;
        EXPECT_FALSE(loaded.valid);
        EXPECT_EQ(problem, "not 64 bytes") << n;
    }
    // Bytes that are all 0xff still load, so a 64-byte regular file is accepted whatever its
    // contents.
    write_file(path, std::vector<uint8_t>(64, 0xff), 0600);
    EXPECT_TRUE(identity_load_file(path, loaded));
    // A missing file fails even without a problem pointer, which is optional.
    EXPECT_FALSE(identity_load_file(dir.file("missing"), loaded));

    // Only a regular file at the path itself: a FIFO once hung the start in open(),
    // and a link or a directory is no identity file, even one leading to a good key.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The link points at the valid 64-byte key saved above. Its refusal shows that the check is
    // made on the path itself and the link is not followed.
    ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0700), 0);
    for (const char* name : {"fifo", "link", "dir"}) {
        EXPECT_FALSE(identity_load_file(dir.file(name), loaded, &problem)) << name;
        EXPECT_FALSE(loaded.valid) << name;
        EXPECT_EQ(problem, "not a regular file") << name;
    }
}

// The pre-existing file is world-readable and longer than 64 bytes. The save must shrink it to the
// key and tighten its mode to 0600.
TEST(Identity, SaveNarrowsAnExistingFileAndLeavesNoTemporary) {
    Temp_Dir dir;
    std::string path = dir.file("identity");
    write_file(path,
               bytes_of("old contents that are longer than sixty-four bytes in all, yes"
                        "indeed they are"),
               0644);
    Lxmf_Identity id;
    ASSERT_TRUE(identity_generate(id));
    ASSERT_TRUE(identity_save_file(id, path));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(to_hex(read_file(path)), to_hex(id.private_key));
    // Exactly one entry in the directory shows that the save left no temporary file beside the
    // target.
    std::size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1u);

    // A path under a directory that does not exist must fail.
    EXPECT_FALSE(identity_save_file(id, dir.file("no/such/dir/identity")));
}

// destination_name joins the app name and the aspects with dots. With no aspects, it returns the
// app name alone.
TEST(Destination, NamesAndHashes) {
    const std::string_view two[] = {"a", "b"};
    EXPECT_EQ(destination_name("lxmf", {}), "lxmf");
    EXPECT_EQ(destination_name("lxmf", two), "lxmf.a.b");
    EXPECT_EQ(DEST_LXMF_PROPAGATION, "lxmf.propagation");

    Hash identity = short_hash(bytes_of("someone"));
    // Name hash (10 bytes) then identity hash (16 bytes), 26 bytes hashed.
    Digest name;
    sha256_digest(bytes_of("lxmf.delivery"), name);
    // Keeps the first 10 of the 32 digest bytes as the name hash.
    std::vector<uint8_t> material(name.begin(), name.begin() + 10);
    material.insert(material.end(), identity.begin(), identity.end());
    EXPECT_EQ(delivery_destination_hash(identity), short_hash(material));

    // Four extra bytes after the 16-byte identity hash do not change the result, so only the first
    // 16 bytes enter the hash.
    std::vector<uint8_t> longer(identity.begin(), identity.end());
    longer.insert(longer.end(), 4, 0xee);
    const std::string_view delivery[] = {"delivery"};
    Hash out;
    ASSERT_TRUE(destination_hash_of(longer, "lxmf", delivery, out));
    EXPECT_EQ(out, delivery_destination_hash(identity));

    // Too short an identity hash is refused rather than hashed without it.
    out.fill(1);
    // Both 15 bytes and empty input fail, and the pre-filled out must be zeroed on failure.
    EXPECT_FALSE(destination_hash_of(std::span(identity).first(15), "lxmf", delivery, out));
    EXPECT_EQ(out, Hash{});
    EXPECT_FALSE(destination_hash_of({}, "lxmf", delivery, out));

    // Each destination kind must hash differently for the same identity.
    EXPECT_NE(node_destination_hash(identity), delivery_destination_hash(identity));
    EXPECT_NE(propagation_destination_hash(identity), delivery_destination_hash(identity));
}

// Each known destination derived from the identity maps back to its kind. An unrelated hash, here
// the identity hash itself, gives None.
TEST(Destination, KindOfAnAnnouncedHash) {
    Hash identity = short_hash(bytes_of("someone"));
    struct Case {
        Hash destination;
        Destination_Kind kind;
    };
    for (const Case& c :
         {Case{delivery_destination_hash(identity), Destination_Kind::Delivery},
          Case{node_destination_hash(identity), Destination_Kind::Node},
          Case{propagation_destination_hash(identity), Destination_Kind::Propagation},
          Case{identity, Destination_Kind::None}})
        EXPECT_EQ(destination_kind(c.destination, identity), c.kind);

    Hash d = delivery_destination_hash(identity);
    std::vector<uint8_t> seventeen(d.begin(), d.end());
    seventeen.push_back(0);
    // Seventeen bytes that start with the delivery hash do not match, so the length must be
    // exactly 16. An empty identity hash also gives None.
    EXPECT_EQ(destination_kind(seventeen, identity), Destination_Kind::None);
    EXPECT_EQ(destination_kind(d, {}), Destination_Kind::None);
}
