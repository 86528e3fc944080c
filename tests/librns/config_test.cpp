// Which buses a node sits on, from its configuration file.
#include "bus_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Reads up to 8 interface names in the order the node reports them. A failed call yields an empty
// list, so a comparison fails instead of reading count entries.
static std::vector<std::string> interface_names(Rns_Node* node) {
    Rns_Interface_Info info[8];
    uint64_t count = 0;
    std::vector<std::string> names;
    if (rns_interfaces(node, info, 8, &count) != 0) return names;
    for (uint64_t i = 0; i < count; i++) names.emplace_back(info[i].name);
    return names;
}

// Sets an environment variable for its lifetime.
struct Scoped_Env {
    std::string name;
    // Holds the earlier value, or nothing when the variable was unset, so the destructor can
    // either restore it or remove it.
    std::optional<std::string> old;
    Scoped_Env(const std::string& name_, const std::string& value) : name(name_) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~Scoped_Env() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(LibrnsConfig, EnabledUnixBusInterfacesOnly) {
    Temp_Dir dir;
    std::string path = dir.path + "/rns.conf";
    // Four interfaces: Bus One is enabled, Off is disabled, Radio has a type other than UnixBus,
    // and Bus Two is enabled through interface_enabled = True. Only the two enabled UnixBus ones
    // are expected, in file order.
    std::ofstream(path) << "[reticulum]\n  enable_transport = no\n"
                        << "[interfaces]\n"
                        << "  [[Bus One]]\n    type = UnixBus\n    enabled = yes\n    path = "
                        << dir.path << "/one\n"
                        << "  [[Off]]\n    type = UnixBus\n    enabled = no\n    path = "
                        << dir.path << "/off\n"
                        << "  [[Radio]]\n    type = RNodeInterface\n    enabled = yes\n"
                        << "  [[Bus Two]]\n    type = UnixBus\n    interface_enabled = True\n"
                        << "    path = " << dir.path << "/two\n";
    Rns_Node* node = rns_node_create(path.c_str());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(interface_names(node), (std::vector<std::string>{"Bus One", "Bus Two"}));
    ASSERT_EQ(rns_node_start(node), 0);
    // Starting makes the bus directory, and its permission bits must be exactly 0700.
    struct stat st {};
    ASSERT_EQ(stat((dir.path + "/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the owner can join the bus";
    // A disabled interface's directory is never created.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/off"));
    rns_node_stop(node);
    rns_node_destroy(node);
}

TEST(LibrnsConfig, DefaultBusWithoutAUsableFile) {
    Temp_Dir dir;
    // Pointing XDG_RUNTIME_DIR at the temporary directory puts the default bus under
    // dir.path/librns-bus, where the test can inspect it.
    Scoped_Env runtime_dir("XDG_RUNTIME_DIR", dir.path);
    std::string empty_file = dir.path + "/empty.conf";
    std::ofstream(empty_file) << "[interfaces]\n";
    // Three configurations: an empty path, a file that does not exist, and a file with an empty
    // interfaces section. Each must give one interface named Default Bus.
    for (std::string config : {std::string(), dir.path + "/missing.conf", empty_file}) {
        Rns_Node* node = rns_node_create(config.c_str());
        ASSERT_NE(node, nullptr) << config;
        EXPECT_EQ(interface_names(node), std::vector<std::string>{"Default Bus"}) << config;
        ASSERT_EQ(rns_node_start(node), 0);
        bool socket_there = false;
        // After start, the default bus directory must hold at least one entry ending in .sock.
        for (const auto& e : std::filesystem::directory_iterator(dir.path + "/librns-bus"))
            socket_there |= e.path().extension() == ".sock";
        EXPECT_TRUE(socket_there) << config;
        rns_node_stop(node);
        // Stopping must leave the bus directory empty, or the next loop pass would see a stale
        // socket.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/librns-bus")) << "removed at stop";
        rns_node_destroy(node);
    }
}

TEST(LibrnsConfig, NodeOnTwoBusesHearsBoth) {
    Test_Bus one, two;
    Temp_Dir dir;
    std::string path = dir.path + "/both.conf";
    std::ofstream(path) << "[interfaces]\n  [[One]]\n    type = UnixBus\n    enabled = yes\n"
                        << "    path = " << one.bus_dir << "\n  [[Two]]\n    type = UnixBus\n"
                        << "    enabled = yes\n    path = " << two.bus_dir << "\n";
    auto a = one.node(), c = two.node();
    // middle is built directly rather than through Test_Bus::node because its configuration names
    // both buses.
    Test_Node middle(path, write_identity_file(dir.path, "identity"));
    rns_destination_announce(a->destination, nullptr, 0);
    rns_destination_announce(c->destination, nullptr, 0);
    // Waits until middle has heard the announces of both a and c.
    ASSERT_TRUE(pump({a.get(), c.get(), &middle},
                     [&] { return middle.of_kind(RNS_EVENT_ANNOUNCE).size() >= 2; }));
    rns_destination_announce(middle.destination, nullptr, 0);
    ASSERT_TRUE(pump({a.get(), c.get(), &middle},
                     [&] { return a->has(RNS_EVENT_ANNOUNCE) && c->has(RNS_EVENT_ANNOUNCE); }));
    // a must hear only middle's own announce and never c's, which middle received on the other
    // bus.
    for (const Seen_Event* e : a->of_kind(RNS_EVENT_ANNOUNCE))
        EXPECT_EQ(e->destination(), middle.hash) << "no relaying between buses";

    Rns_Path_Info paths[4];
    uint64_t count = 0;
    ASSERT_EQ(rns_path_table(middle.node, paths, 4, &count, -1), 0);
    ASSERT_EQ(count, 2u);
    std::vector<std::string> via{paths[0].interface, paths[1].interface};
    // The table's order is not relied on, so the interface names are sorted before comparing.
    std::sort(via.begin(), via.end());
    EXPECT_EQ(via, (std::vector<std::string>{"One", "Two"}));
}

// What makes the node refuse a bus directory: the node does not start, says why naming the
// directory, and leaves the directory's mode as it was.
TEST(LibrnsConfig, BusDirectoryNotClosedToOthersIsRefusedUnchanged) {
    // own is a proper 0700 directory that the link cases point at. At the end it must be unchanged
    // and empty.
    Temp_Dir dir;
    std::string own = dir.path + "/own";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    };
    // mkdir's mode is masked by the umask, so chmod then sets the exact bits each case needs,
    // including the sticky 01777. The dangling link points at a -target path that never exists.
    const Case cases[] = {
        {"open", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777); },
         "group or others have access to it"},
        {"sticky", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 01777); },
         "group or others have access to it"},
        {"group", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0750); },
         "group or others have access to it"},
        {"link", [&](const std::string& p) { symlink(own.c_str(), p.c_str()); },
         "it is a symbolic link"},
        {"slashed-link", [&](const std::string& p) { symlink(own.c_str(), p.c_str()); },
         "it is a symbolic link"},
        {"dangling", [&](const std::string& p) { symlink((p + "-target").c_str(), p.c_str()); },
         "it is a symbolic link"},
        {"file", [](const std::string& p) { std::ofstream(p) << "x"; }, "it is not a directory"},
    };
    for (const Case& c : cases) {
        std::string bus_dir = dir.path + "/" + c.name;
        c.make(bus_dir);
        struct stat before {};
        // lstat records the link's own mode rather than its target's, so a change through the link
        // would also show.
        lstat(bus_dir.c_str(), &before);
        // slashed-link is configured with a trailing slash, which path resolution would follow
        // through the link. The expected message still names the path without the slash.
        std::string configured = bus_dir + (std::string(c.name) == "slashed-link" ? "/" : "");
        std::string config = write_bus_config(dir.path, "rns.conf", configured);
        Rns_Node* node = rns_node_create(config.c_str());
        ASSERT_NE(node, nullptr) << c.name;
        // The capture starts after creation, so only what start writes is compared.
        Stderr_Capture err;
        EXPECT_NE(rns_node_start(node), 0) << c.name;
        // For the group case the expected text is "librns: refusing the bus directory <dir>/group:
        // group or others have access to it" and a newline.
        EXPECT_EQ(err.take(), "librns: refusing the bus directory " + bus_dir + ": " + c.why + "\n")
            << c.name;
        struct stat after {};
        lstat(bus_dir.c_str(), &after);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        rns_node_destroy(node);
    }
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    // 07777 also takes in the setuid, setgid and sticky bits, so no mode change at all is allowed.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(own)) << "nothing bound through a link";
    // The node must not have created the dangling link's target.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/dangling-target"));
}

TEST(LibrnsConfig, BusDirectoryOfAnotherUserIsRefused) {
    // Only root can hand a directory to another owner with chown, so the test is skipped
    // otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    Temp_Dir dir;
    std::string bus_dir = dir.path + "/theirs";
    ASSERT_EQ(mkdir(bus_dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(bus_dir.c_str(), 65534, 65534), 0);
    Rns_Node* node = rns_node_create(write_bus_config(dir.path, "rns.conf", bus_dir).c_str());
    Stderr_Capture err;
    EXPECT_NE(rns_node_start(node), 0);
    // Only the naming of the directory and the reason are matched, not the whole line.
    EXPECT_NE(err.take().find(bus_dir + ": it belongs to another user"), std::string::npos);
    rns_node_destroy(node);
}

// Values as the configuration format writes them: inline comments and quotes are not part of them.
TEST(LibrnsConfig, InlineCommentsAndQuotesAreNotPartOfValues) {
    Temp_Dir dir;
    std::string path = dir.path + "/rns.conf";
    // The file has inline comments after section headers and values, a quoted name with spaces
    // inside the brackets, and double and single quotes. A '#' inside quotes stays part of the
    // path. Yes, 'true' and on all enable an interface.
    std::ofstream(path) << "[interfaces]  # the interfaces\n"
                        << "  [[Local Bus]]   # ours\n"
                        << "    type = UnixBus  # the bus\n    enabled = Yes # on\n"
                        << "    path = " << dir.path << "/plain  # the bus\n"
                        << "  [[ \"Quoted\" ]]\n    type = \"UnixBus\"\n    enabled = 'true'\n"
                        << "    path = \"" << dir.path << "/with # hash\"  # a comment\n"
                        << "  [[Single]]\n    type = UnixBus\n    enabled = on\n"
                        << "    path = '" << dir.path << "/single'\n";
    Rns_Node* node = rns_node_create(path.c_str());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(interface_names(node), (std::vector<std::string>{"Local Bus", "Quoted", "Single"}));
    ASSERT_EQ(rns_node_start(node), 0);
    // Each directory must be created under exactly the unquoted name, including the one with " #
    // hash".
    for (const char* made : {"/plain", "/with # hash", "/single"})
        EXPECT_TRUE(std::filesystem::is_directory(dir.path + made)) << made;
    rns_node_stop(node);
    rns_node_destroy(node);
}

// A configuration that cannot be read gives no node, and says why; a FIFO does not hang.
TEST(LibrnsConfig, UnreadableOrOversizedConfigurationIsRefused) {
    Temp_Dir dir;
    std::string big = dir.path + "/big.conf", fifo = dir.path + "/fifo.conf";
    {
        std::ofstream out(big);
        out << "[interfaces]\n";
        // "[interfaces]\n" is 13 bytes, plus (1 << 20) - 12 hashes and a newline, which gives
        // 1048578 bytes, 2 bytes over 1 MiB.
        out << std::string((1 << 20) - 12, '#') << "\n";
    }
    // Opening a FIFO for reading would block without a writer. The expected outcome is a refusal
    // as a file that is not regular.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {big, "the configuration " + big + " is larger than 1 MiB; refused"},
        {fifo, "cannot read the configuration " + fifo + ": not a regular file"},
        {dir.path, "cannot read the configuration " + dir.path + ": not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        Stderr_Capture err;
        EXPECT_EQ(rns_node_create(path.c_str()), nullptr) << path;
        EXPECT_EQ(err.take(), "librns: " + message + "\n");
    }
    // Cut to exactly 1048576 bytes, the file is accepted, so the size limit includes 1 MiB itself.
    std::filesystem::resize_file(big, 1 << 20);
    // The capture keeps any message out of the test's own stderr. Its text is not checked.
    Stderr_Capture err;
    Rns_Node* node = rns_node_create(big.c_str());
    EXPECT_NE(node, nullptr) << "1 MiB is still read";
    rns_node_destroy(node);
}

// Falling back to the default bus is said, naming the interfaces skipped and the bus used.
TEST(LibrnsConfig, FallbackToTheDefaultBusIsSaid) {
    Temp_Dir dir;
    Scoped_Env runtime_dir("XDG_RUNTIME_DIR", dir.path);
    std::string bus = dir.path + "/librns-bus", missing = dir.path + "/missing.conf";
    std::string tcp = dir.path + "/tcp.conf", mixed = dir.path + "/mixed.conf";
    std::ofstream(tcp) << "[interfaces]\n  [[Net]]\n    type = TCPClientInterface\n"
                       << "    enabled = yes\n    target_host = example.org\n"
                       << "  [[Off]]\n    type = UDPInterface\n    enabled = no\n"
                       << "  [[Pathless]]\n    type = UnixBus\n    enabled = yes\n";
    std::ofstream(mixed) << "[interfaces]\n  [[Net]]\n    type = TCPClientInterface\n"
                         << "    enabled = yes\n  [[Mine]]\n    type = UnixBus\n    enabled = yes\n"
                         << "    path = " << dir.path << "/mine\n";
    // An empty path falls back silently. A missing file gives one line. tcp lists Net and Pathless
    // in file order, leaves out the disabled Off, and then reports the fallback. mixed reports the
    // skip only, since Mine is a usable bus.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {missing, "librns: no configuration at " + missing + "; using the default bus " + bus +
                      "\n"},
        {tcp, "librns: skipped interfaces of types this library does not have: "
              "Net (TCPClientInterface), Pathless (UnixBus without a path)\n"
              "librns: no UnixBus interface in " + tcp + "; using the default bus " + bus + "\n"},
        {mixed, "librns: skipped interfaces of types this library does not have: "
                "Net (TCPClientInterface)\n"},
    };
    for (const auto& [config, message] : cases) {
        Stderr_Capture err;
        Rns_Node* node = rns_node_create(config.c_str());
        // Every case still yields a node, since each falls back to the default bus or uses Mine.
        EXPECT_NE(node, nullptr) << config;
        EXPECT_EQ(err.take(), message) << config;
        rns_node_destroy(node);
    }
}
