// qel-listen --server as a NomadNet node: another process fetches pages
// from it and sends it a message while it listens.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "listen_fixture.h"
#include "lxmf/destination.h"
#include "lxmf/hex.h"
#include "net/page_server.h"

namespace {

// Reads a whole answer file as bytes; a file the fetch never wrote gives an empty string, so the
// comparison fails instead of the test stopping.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// A --server run alone on the bus still ends with status 0, unlike a plain listener that hears
// nobody.
TEST_F(Listen_Test, ServerAnswersPageRequests) {
    const Lxmf_Identity server = make_identity("server");
    make_identity("peer");
    // Long enough never to end on its own; the test clock ends it.
    Child run = start_listener("server", {"--server", "-t", "600"});
    // Waiting for the whole start block, not just its first line, means the pages and files
    // folders are reported before any fetch is sent.
    const std::string started = "page server enabled\npages     " + data_dir("server") +
                                "/pages\nfiles     " + data_dir("server") + "/files\n";
    ASSERT_TRUE(child_wait_output(run, started, 10)) << run.out << run.err;

    const std::string peer_identity = data_dir("peer") + "/identity";
    // The fetch goes to the node destination, while the message below goes to the delivery
    // destination; both are derived from the same identity hash.
    Child fetch =
        start_tool("net_test_peer", {rns_config, peer_identity, "fetch",
                                     hash_hex(node_destination_hash(server.hash)), root + "/answer",
                                     "/page/index.mu", "/page/missing.mu"});
    const Child_Result fetched = child_finish(fetch, 20);
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    // No index.mu exists, so the built-in index page answers; each path's answer lands in answer0,
    // answer1 and so on, in request order.
    EXPECT_EQ(slurp(root + "/answer0"), DEFAULT_INDEX_PAGE);
    EXPECT_EQ(slurp(root + "/answer1"), PAGE_NOT_FOUND);

    // A message received while serving changes nothing the listener shows.
    Child send = start_tool("net_test_peer", {rns_config, peer_identity, "send",
                                              hash_hex(delivery_destination_hash(server.hash)),
                                              "link", "hi", "there"});
    EXPECT_EQ(child_finish(send, 20).status, 0);

    advance_clock(600);
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Both requests count as served, the not-found one included; the received message adds nothing
    // to the tally, and the node's own announce is the single one sent.
    const std::string tail = "--- final ---\nheard lxmf=0 nodes=0 pn=0 other=0 announces_sent=1\n"
                             "served    2\nok\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_NE(r.out.find(started), std::string::npos);
    // The message was received but never stored as a conversation.
    EXPECT_FALSE(std::filesystem::exists(data_dir("server") + "/conversations"));
}

// Seven requests reach real private data through links; only notes.mu is answered, yet all seven
// are counted as served.
TEST_F(Listen_Test, ServerNeverServesItsPrivateFiles) {
    const Lxmf_Identity server = make_identity("server");
    make_identity("peer");
    namespace fs = std::filesystem;
    const std::string data = data_dir("server");
    // The served pages folder is a link to the data directory itself, and a served file
    // is a second name of a conversation file.
    fs::create_directory_symlink(data, data + "/pages");
    // These land in the data directory and so, through the link, appear as pages too.
    std::ofstream(data + "/config") << "[client]\n";
    std::ofstream(data + "/peers.msgpack") << "peers";
    std::ofstream(data + "/peers.msgpack.bad-1700000000") << "peers set aside";
    std::ofstream(data + "/notes.mu") << "public";
    const std::string chat = data + "/conversations/" + std::string(32, 'a');
    fs::create_directories(chat);
    std::ofstream(chat + "/messages.msgpack") << "messages";
    fs::create_directories(data + "/files");
    // A hard link is a second name of the same file, so only the name under files/ differs from
    // the private one.
    fs::create_hard_link(chat + "/messages.msgpack", data + "/files/chat");
    fs::create_hard_link(data + "/identity", data + "/files/key");

    Child run = start_listener("server", {"--server", "-t", "600"});
    ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 10)) << run.out << run.err;
    Child fetch = start_tool("net_test_peer",
                             {rns_config, data_dir("peer") + "/identity", "fetch",
                              hash_hex(node_destination_hash(server.hash)), root + "/answer",
                              "/page/identity", "/page/config", "/page/peers.msgpack", "/file/chat",
                              "/file/key", "/page/peers.msgpack.bad-1700000000", "/page/notes.mu"});
    const Child_Result fetched = child_finish(fetch, 20);
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    // Answers follow the request order: identity, config and peers.msgpack are refused as pages,
    // chat and key as files, then the set-aside peers file, and only notes.mu is sent.
    EXPECT_EQ(slurp(root + "/answer0"), PAGE_NOT_FOUND);
    EXPECT_EQ(slurp(root + "/answer1"), PAGE_NOT_FOUND);
    EXPECT_EQ(slurp(root + "/answer2"), PAGE_NOT_FOUND);
    EXPECT_EQ(slurp(root + "/answer3"), FILE_NOT_FOUND);
    EXPECT_EQ(slurp(root + "/answer4"), FILE_NOT_FOUND);
    EXPECT_EQ(slurp(root + "/answer5"), PAGE_NOT_FOUND);
    EXPECT_EQ(slurp(root + "/answer6"), "public");

    advance_clock(600);
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("served    7\n"), std::string::npos) << r.out;
}

// On a client's data directory the listener announces the user's identity:
// peers hear it under the name the client announces, never another.
TEST_F(Listen_Test, ServerOnAClientDataDirectoryKeepsTheUsersName) {
    const Lxmf_Identity user = make_identity("user");
    make_identity("peer");
    std::ofstream(data_dir("user") + "/config") << "[client]\ndisplay_name = Alice Liddell\n";
    // The peer starts first and is waited on until it has announced, so it is already listening
    // when the user's server announces.
    Child peer = start_listener("peer", {"-t", "600"});
    ASSERT_TRUE(child_wait_output(peer, "announced lxmf.delivery\n", 10)) << peer.err;
    Child run = start_listener("user", {"--server", "-t", "600"});
    ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 10)) << run.err;
    const std::string delivery = hash_hex(delivery_destination_hash(user.hash));
    const std::string node = hash_hex(node_destination_hash(user.hash));
    // Both of the user's destinations, delivery and node, must reach the peer before the runs are
    // ended.
    ASSERT_TRUE(child_wait_output(peer, delivery, 20));
    ASSERT_TRUE(child_wait_output(peer, node, 20));

    advance_clock(600);
    EXPECT_EQ(child_finish(run, 20).status, 0);
    const Child_Result heard = child_finish(peer, 20);
    std::istringstream lines(heard.out);
    int named = 0;
    for (std::string line; std::getline(lines, line);) {
        // Only lines naming one of the user's two destinations are checked; header and count lines
        // are skipped.
        if (line.find(delivery) == std::string::npos && line.find(node) == std::string::npos)
            continue;
        // The name follows the closing bracket and is padded with spaces, so the match includes
        // the blank after it.
        EXPECT_NE(line.find("] Alice Liddell "), std::string::npos) << line;
        named++;
    }
    // At least one line per destination; periodic and final summaries may repeat them.
    EXPECT_GE(named, 2);
}

// Files the server will not serve are named at its start, each with its size
// and why; the rest are served as before.
TEST_F(Listen_Test, ServerNamesTheFilesItWillNotServe) {
    const Lxmf_Identity server = make_identity("server");
    make_identity("peer");
    namespace fs = std::filesystem;
    const std::string files = data_dir("server") + "/files";
    fs::create_directories(files);
    std::ofstream(files + "/good.txt") << "good";
    std::ofstream(files + "/with space.txt") << "space";
    // The accented letter is two bytes in UTF-8, so the name fails the allowed-character rule.
    std::ofstream(files + "/caf\xc3\xa9.txt") << "accent";
    std::ofstream(files + "/ctl\x1b[31mred\x07.txt") << "ctl";
    // Sparse, so the test writes nothing of its size.
    std::ofstream(files + "/big.bin").close();
    // 17 * 1024 * 1024 = 17825792 bytes, just over the 16 MiB served limit.
    fs::resize_file(files + "/big.bin", 17 * 1024 * 1024);
    fs::create_directories(files + "/sub");

    Child run = start_listener("server", {"--server", "-t", "600"});
    const std::string chars = "name has a character other than A-Z a-z 0-9 - . _ ~\n";
    const std::vector<std::string> lines = {
        "unserved  files/with space.txt (5 bytes): " + chars,
        "unserved  files/caf\xc3\xa9.txt (6 bytes): " + chars,
        // Control bytes are shown as blanks, never sent to the terminal.
        "unserved  files/ctl [31mred .txt (3 bytes): " + chars,
        "unserved  files/big.bin (17825792 bytes): over 16 MiB, the largest size served\n",
        "unserved  files/sub: a folder; only files at the top level are served\n",
    };
    // EXPECT rather than ASSERT, so every missing line is reported in one run; all of them come
    // before the server says it is enabled.
    for (const std::string& line : lines)
        EXPECT_TRUE(child_wait_output(run, line, 10)) << line << run.out << run.err;
    ASSERT_TRUE(child_wait_output(run, "page server enabled\n", 10)) << run.out << run.err;
    // A file that will be served is never named at start.
    EXPECT_EQ(run.out.find("good.txt"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x07'), std::string::npos);

    Child fetch = start_tool("net_test_peer",
                             {rns_config, data_dir("peer") + "/identity", "fetch",
                              hash_hex(node_destination_hash(server.hash)), root + "/answer",
                              "/file/good.txt", "/file/big.bin"});
    const Child_Result fetched = child_finish(fetch, 20);
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(slurp(root + "/answer0"), "good");
    // The file is present but too large, so it is refused like a missing one.
    EXPECT_EQ(slurp(root + "/answer1"), FILE_NOT_FOUND);

    advance_clock(600);
    const Child_Result r = child_finish(run, 20);
    EXPECT_EQ(r.status, 0) << r.err;
}
