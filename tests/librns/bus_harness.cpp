/*
 * Builds what the librns tests share: temporary directories, bus configuration and random identity
 * files, and live nodes made through the C interface. Expected identity and delivery hashes are
 * recomputed here with OpenSSL from the identity file, apart from the library, so tests can
 * compare what nodes announce with an outside value. Test_Bus writes one configuration naming a
 * bus directory and hands out Test_Node objects on it. pump and settle then poll each node's event
 * queue into its events vector, where tests look for what arrived. Stderr_Capture sends descriptor
 * 2 to a file until take() restores it.
 */
#include "bus_harness.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

// Copies the first 16 bytes of p. It serves both the 16-byte ids inside event records and the
// cutting of a 32-byte SHA-256 digest down to 16 bytes.
static std::array<uint8_t, 16> id_of(const uint8_t* p) {
    std::array<uint8_t, 16> id{};
    std::memcpy(id.data(), p, 16);
    return id;
}

std::array<uint8_t, 16> Seen_Event::link_id() const {
    return id_of(record.link_id);
}
std::array<uint8_t, 16> Seen_Event::request_id() const {
    return id_of(record.request_id);
}
std::array<uint8_t, 16> Seen_Event::destination() const {
    return id_of(record.destination);
}

Temp_Dir::Temp_Dir() {
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the name of the directory
    // it made.
    char pattern[] = "/tmp/librns-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path = pattern;
}

Temp_Dir::~Temp_Dir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

std::string write_bus_config(const std::string& dir, const std::string& name,
                             const std::string& bus_dir) {
    std::string path = dir + "/" + name;
    // ofstream truncates, so a second call with the same name replaces the earlier configuration,
    // as the refusal test relies on for each case.
    std::ofstream out(path);
    out << "[reticulum]\n  share_instance = No\n\n[interfaces]\n  [[Local Bus]]\n"
        << "    type = UnixBus\n    enabled = yes\n    path = " << bus_dir << "\n";
    return path;
}

std::string write_identity_file(const std::string& dir, const std::string& name) {
    uint8_t key[64];
    // Of these 64 random bytes, identity_file_public_key reads the first 32 as an X25519 private
    // key and the last 32 as an Ed25519 private key.
    RAND_bytes(key, sizeof key);
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(key), sizeof key);
    return path;
}

static void raw_public(int type, const uint8_t* priv, uint8_t* out) {
    // Both key types take a 32-byte raw private key and yield a 32-byte raw public key, so len
    // stays 32.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(type, nullptr, priv, 32);
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, out, &len);
    EVP_PKEY_free(key);
}

std::array<uint8_t, 64> identity_file_public_key(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> priv((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::array<uint8_t, 64> pub{};
    // A file of any other size gives the zero-filled array back unchanged.
    if (priv.size() != 64) return pub;
    raw_public(EVP_PKEY_X25519, priv.data(), pub.data());
    raw_public(EVP_PKEY_ED25519, priv.data() + 32, pub.data() + 32);
    return pub;
}

std::array<uint8_t, 16> identity_file_hash(const std::string& path) {
    auto pub = identity_file_public_key(path);
    uint8_t digest[32];
    unsigned len = 0;
    // The identity hash is the first 16 of the 32 SHA-256 bytes over the 64-byte public key.
    EVP_Digest(pub.data(), pub.size(), digest, &len, EVP_sha256(), nullptr);
    return id_of(digest);
}

std::array<uint8_t, 16> delivery_hash_of(const std::string& identity_path) {
    uint8_t name_hash[32], material[26], digest[32];
    unsigned len = 0;
    // 13 is the length of lxmf.delivery without its terminating NUL.
    EVP_Digest("lxmf.delivery", 13, name_hash, &len, EVP_sha256(), nullptr);
    auto identity_hash = identity_file_hash(identity_path);
    // material is the first 10 bytes of the name hash followed by the 16-byte identity hash, 26
    // bytes in all. Its SHA-256, cut to 16 bytes, is the expected destination hash.
    std::memcpy(material, name_hash, 10);
    std::memcpy(material + 10, identity_hash.data(), 16);
    EVP_Digest(material, sizeof material, digest, &len, EVP_sha256(), nullptr);
    return id_of(digest);
}

Test_Node::Test_Node(const std::string& config, const std::string& identity_path_)
    : identity_path(identity_path_) {
    // Setup runs in a fixed order: create the node, load the identity, set it on the node, create
    // the destination, then start. Any failure throws.
    node = rns_node_create(config.c_str());
    identity = rns_identity_load(identity_path.c_str());
    if (!node || !identity || rns_node_set_identity(node, identity) != 0)
        throw std::runtime_error("node setup");
    const char* aspects[] = {"delivery"};
    destination = rns_destination_create(node, identity, "lxmf", aspects, 1, 1);
    if (!destination || rns_node_start(node) != 0) throw std::runtime_error("node start");
    // The hash is derived from the identity file rather than read back from the library, so
    // announce tests check the library against it.
    hash = delivery_hash_of(identity_path);
}

void Test_Node::stop() {
    // destination is nulled so that a second stop(), as the destructor makes after an explicit
    // one, does not destroy it twice.
    if (destination) rns_destination_destroy(destination);
    destination = nullptr;
    if (node) rns_node_stop(node);
}

Test_Node::~Test_Node() {
    stop();
    rns_identity_destroy(identity);
    rns_node_destroy(node);
}

// Returns pointers into events. A later push_back from poll_all may move the vector, so fetch them
// after pumping ends.
std::vector<const Seen_Event*> Test_Node::of_kind(uint32_t kind) const {
    std::vector<const Seen_Event*> out;
    for (const Seen_Event& e : events)
        if (e.record.kind == kind) out.push_back(&e);
    return out;
}

Test_Bus::Test_Bus() {
    bus_dir = dir.path + "/bus";
    config = write_bus_config(dir.path, "rns.conf", bus_dir);
}

std::unique_ptr<Test_Node> Test_Bus::node() {
    // The counter is shared by every Test_Bus, giving names identity0, identity1 and so on that
    // never repeat within a directory.
    static int count = 0;
    std::string id = write_identity_file(dir.path, "identity" + std::to_string(count++));
    return std::make_unique<Test_Node>(config, id);
}

static double now() {
    timespec ts{};
    // A monotonic clock keeps changes to wall-clock time from stretching or cutting a wait.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static void poll_all(const std::vector<Test_Node*>& nodes) {
    // One 16 MiB buffer is reused for every poll of every node, which is why payloads are copied
    // out.
    static std::vector<uint8_t> buffer(16 << 20);
    for (Test_Node* n : nodes) {
        // One event at a time, so that a waiting test sees its event as soon as it comes.
        {
            Rns_Event ev{};
            ev.payload = buffer.data();
            ev.payload_cap = buffer.size();
            // A failed poll or one with no event records nothing for this node on this pass.
            if (rns_event_poll(n->node, &ev, 1) != 0 || ev.kind == RNS_EVENT_NONE) continue;
            Seen_Event seen;
            seen.record = ev;
            // The record's payload pointer would point into the shared buffer, which the next poll
            // overwrites. The bytes are kept in seen.payload instead.
            seen.record.payload = nullptr;
            seen.payload.assign(buffer.begin(), buffer.begin() + static_cast<long>(ev.payload_len));
            n->events.push_back(std::move(seen));
        }
    }
}

bool pump(const std::vector<Test_Node*>& nodes, const std::function<bool()>& done, double wait) {
    double until = now() + wait;
    for (;;) {
        poll_all(nodes);
        // done is checked before the deadline, so a condition met on the last pass still counts as
        // success.
        if (done()) return true;
        if (now() > until) return false;
    }
}

void settle(const std::vector<Test_Node*>& nodes, double seconds) {
    pump(
        nodes, [] { return false; }, seconds);
}

Stderr_Capture::Stderr_Capture() {
    // Flushing first keeps anything buffered before the capture out of the file.
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    int fd = open((dir.path + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

std::string Stderr_Capture::take() {
    // saved becomes -1 after the first restore, so later calls, including the destructor's, only
    // reread the file.
    if (saved >= 0) {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
    std::ifstream in(dir.path + "/stderr");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Stderr_Capture::~Stderr_Capture() {
    // This runs before the dir member is destroyed, so the descriptor is restored while the file
    // still exists.
    take();
}
