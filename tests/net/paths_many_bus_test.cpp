// Paths when the network knows more destinations than one read of the path
// table holds: a flood of announces from another process must not hide a node.
#include "jobs_fixture.h"

#include "librns.h"
#include "net/paths.h"

namespace {

class Many_Paths_Bus_Test : public Jobs_Test {
protected:
    // An identity for the named node whose node destination sorts after every
    // flood destination.
    Lxmf_Identity make_last_node_identity(const std::string& name) {
        Config config = node_config(name);
        Lxmf_Identity identity{};
        do {
            EXPECT_TRUE(identity_generate(identity));
        } while (node_destination_hash(identity.hash)[0] != 0xff);
        EXPECT_TRUE(config_ensure_data_dir(config));
        EXPECT_TRUE(identity_save_file(identity, config.identity_path));
        config_destroy_strings(config);
        return identity;
    }

    static uint64_t known_paths(Rns_Node* node) {
        Rns_Path_Info one[1];
        uint64_t count = 0;
        const Rns_Status st = rns_path_table(node, one, 1, &count, -1);
        return st == RNS_STATUS_OK || st == RNS_STATUS_BUFFER_TOO_SMALL ? count : 0;
    }
};

TEST_F(Many_Paths_Bus_Test, ANodeSortingLastAmongTwoThousandIsFetchedAtOnce) {
    const Hash node_hash = node_destination_hash(make_last_node_identity("node").hash);
    const std::string pages = data_dir("node") + "/pages";
    std::filesystem::create_directories(pages);
    std::ofstream(pages + "/index.mu") << ">Last\n";
    auto node = start_node_peer("node", {"serve"});
    make_identity("flood");
    Peer_Process flood({tool_path("announce_flood"), rns_config("flood"),
                        data_dir("flood") + "/identity", "2000", "600"});
    Node me;
    start_local(me);
    ASSERT_TRUE(heard(me, node_hash));
    ASSERT_TRUE(poll_node(
        me, [&] { return known_paths(me.session.node) >= 2001; }, {}, std::chrono::seconds(180)))
        << known_paths(me.session.node) << " paths known";

    uint8_t hops = 0;
    EXPECT_TRUE(path_table_lookup(me.session.node, node_hash, hops));
    EXPECT_EQ(hops, 1);

    // Without moving the clock: a lookup that misses the node waits for a path
    // for 45 s and fails.
    ASSERT_TRUE(session_page_begin(me.session, node_hash, "/page/index.mu", false, {}));
    ASSERT_TRUE(poll_node(me, [&] { return !session_page_busy(me.session); }))
        << me.session.page_job.status_text;
    Page_Result result;
    session_page_take(me.session, result);
    EXPECT_TRUE(result.ok) << me.session.page_job.status_text;
    EXPECT_EQ(result.data, text_bytes(">Last\n"));

    // The listing shows what it has room for.
    std::vector<Path_Table_Entry> listed(256);
    std::size_t count = 0;
    ASSERT_TRUE(session_list_paths(me.session, listed, count));
    EXPECT_EQ(count, 256u);
}

} // namespace
