// Which buses a node sits on, from its configuration file.
#include "bus_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

static std::vector<std::string> interface_names(Rns_Node* node) {
    Rns_Interface_Info info[8];
    uint64_t count = 0;
    std::vector<std::string> names;
    if (rns_interfaces(node, info, 8, &count) != 0) return names;
    for (uint64_t i = 0; i < count; i++) names.emplace_back(info[i].name);
    return names;
}

TEST(LibrnsConfig, EnabledUnixBusInterfacesOnly) {
    Temp_Dir dir;
    std::string path = dir.path + "/rns.conf";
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
    struct stat st {};
    ASSERT_EQ(stat((dir.path + "/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the owner can join the bus";
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/off"));
    rns_node_stop(node);
    rns_node_destroy(node);
}

TEST(LibrnsConfig, DefaultBusWithoutAUsableFile) {
    Temp_Dir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    std::string empty_file = dir.path + "/empty.conf";
    std::ofstream(empty_file) << "[interfaces]\n";
    for (std::string config : {std::string(), dir.path + "/missing.conf", empty_file}) {
        Rns_Node* node = rns_node_create(config.c_str());
        ASSERT_NE(node, nullptr) << config;
        EXPECT_EQ(interface_names(node), std::vector<std::string>{"Default Bus"}) << config;
        ASSERT_EQ(rns_node_start(node), 0);
        bool socket_there = false;
        for (const auto& e : std::filesystem::directory_iterator(dir.path + "/librns-bus"))
            socket_there |= e.path().extension() == ".sock";
        EXPECT_TRUE(socket_there) << config;
        rns_node_stop(node);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/librns-bus")) << "removed at stop";
        rns_node_destroy(node);
    }
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

TEST(LibrnsConfig, NodeOnTwoBusesHearsBoth) {
    Test_Bus one, two;
    Temp_Dir dir;
    std::string path = dir.path + "/both.conf";
    std::ofstream(path) << "[interfaces]\n  [[One]]\n    type = UnixBus\n    enabled = yes\n"
                        << "    path = " << one.bus_dir << "\n  [[Two]]\n    type = UnixBus\n"
                        << "    enabled = yes\n    path = " << two.bus_dir << "\n";
    auto a = one.node(), c = two.node();
    Test_Node middle(path, write_identity_file(dir.path, "identity"));
    rns_destination_announce(a->destination, nullptr, 0);
    rns_destination_announce(c->destination, nullptr, 0);
    ASSERT_TRUE(pump({a.get(), c.get(), &middle},
                     [&] { return middle.of_kind(RNS_EVENT_ANNOUNCE).size() >= 2; }));
    rns_destination_announce(middle.destination, nullptr, 0);
    ASSERT_TRUE(pump({a.get(), c.get(), &middle},
                     [&] { return a->has(RNS_EVENT_ANNOUNCE) && c->has(RNS_EVENT_ANNOUNCE); }));
    for (const Seen_Event* e : a->of_kind(RNS_EVENT_ANNOUNCE))
        EXPECT_EQ(e->destination(), middle.hash) << "no relaying between buses";

    Rns_Path_Info paths[4];
    uint64_t count = 0;
    ASSERT_EQ(rns_path_table(middle.node, paths, 4, &count, -1), 0);
    ASSERT_EQ(count, 2u);
    std::vector<std::string> via{paths[0].interface, paths[1].interface};
    std::sort(via.begin(), via.end());
    EXPECT_EQ(via, (std::vector<std::string>{"One", "Two"}));
}

TEST(LibrnsConfig, BusDirectoryIsClosedToOthers) {
    Temp_Dir dir;
    std::string bus_dir = dir.path + "/open";
    ASSERT_EQ(mkdir(bus_dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(bus_dir.c_str(), 0777), 0);
    std::string config = write_bus_config(dir.path, "rns.conf", bus_dir);
    Rns_Node* node = rns_node_create(config.c_str());
    ASSERT_EQ(rns_node_start(node), 0);
    struct stat st {};
    ASSERT_EQ(stat(bus_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    rns_node_stop(node);
    rns_node_destroy(node);
}
