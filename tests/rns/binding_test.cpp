// Argument checks and record accessors of the network binding.
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/identity.h"
#include "rns/link.h"
#include "rns/node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace std::string_view_literals;

namespace {

// A handle value no library call may ever see: a refusal must not reach the library.
template <class T> T* poison() {
    // Not null, so a refused call must be stopped by its argument check and not by a null-handle
    // check.
    return reinterpret_cast<T*>(uintptr_t{0x10});
}

// One refusal case: a label for failure messages, the call expected to return Invalid_Argument,
// and a check that the call's outputs were cleared, or yes when it has none.
struct Refusal {
    const char* name;
    std::function<Rns_Status()> call;
    std::function<bool()> outs_empty;
};

} // namespace

TEST(RnsBinding, RefusesBadArgumentsWithoutCallingTheLibrary) {
    // One byte short of and one byte past the 16-byte hashes the other tests use.
    std::vector<uint8_t> h15(15, 1), h17(17, 1), none;
    std::vector<uint8_t> data{1, 2, 3};
    Rns_Node* node = poison<Rns_Node>();
    Rns_Identity* identity = poison<Rns_Identity>();
    Rns_Destination* destination = poison<Rns_Destination>();
    Rns_Link* link = poison<Rns_Link>();
    // Output handles start poisoned, so each outs_empty check proves the refused call reset its
    // output to null.
    Rns_Identity* out_identity = poison<Rns_Identity>();
    Rns_Destination* out_destination = poison<Rns_Destination>();
    Rns_Link* out_link = poison<Rns_Link>();
    Rns_Node* out_node = poison<Rns_Node>();
    Rns_Id id;
    // One byte to begin with, so an empty buffer afterwards shows the refusal cleared it.
    std::vector<uint8_t> cipher{9};
    uint64_t count = 99;
    // The sv literal keeps the embedded NUL in the view's length of 9, which a plain C string
    // would lose.
    std::string_view aspect[] = {"deli\0very"sv};
    std::string_view good_aspect[] = {"delivery"sv};
    std::vector<Rns_Path_Info> no_paths;
    std::vector<Rns_Interface_Info> no_ifaces;
    // Every byte set, so the identity_recall case shows a refusal zeroes all 64.
    std::array<uint8_t, 64> key;
    key.fill(0xee);

    // Checks that a refused request cleared the id that the loop fills before each case.
    auto id_zero = [&] { return id == Rns_Id{}; };
    auto yes = [] { return true; };
    std::vector<Refusal> cases = {
        {"identity_load empty path", [&] { return identity_load("", out_identity); },
         [&] { return out_identity == nullptr; }},
        {"identity_load path with NUL", [&] { return identity_load("a\0b"sv, out_identity); },
         [&] { return out_identity == nullptr; }},
        {"node_create path with NUL", [&] { return node_create("a\0b"sv, out_node); },
         [&] { return out_node == nullptr; }},
        {"destination_create empty name",
         [&] { return destination_create(node, identity, "", good_aspect, true, out_destination); },
         [&] { return out_destination == nullptr; }},
        {"destination_create aspect with NUL",
         [&] { return destination_create(node, identity, "lxmf", aspect, true, out_destination); },
         [&] { return out_destination == nullptr; }},
        {"register_request_handler empty path",
         [&] { return destination_register_request_handler(destination, ""); }, yes},
        {"destination_encrypt 15-byte hash", [&] { return destination_encrypt(h15, data, cipher); },
         [&] { return cipher.empty(); }},
        {"destination_encrypt 17-byte hash", [&] { return destination_encrypt(h17, data, cipher); },
         [&] { return cipher.empty(); }},
        {"link_open 15-byte hash", [&] { return link_open(node, h15, out_link); },
         [&] { return out_link == nullptr; }},
        {"link_open 17-byte hash", [&] { return link_open(node, h17, out_link); },
         [&] { return out_link == nullptr; }},
        {"link_send empty data", [&] { return link_send(link, none); }, yes},
        {"link_send_resource name with NUL",
         [&] { return link_send_resource(link, data, "a\0b"sv); }, yes},
        {"link_request empty path", [&] { return link_request(node, link, "", data, 1000, id); },
         id_zero},
        {"link_request path with NUL",
         [&] { return link_request(node, link, "/page/a\0b"sv, data, 1000, id); }, id_zero},
        {"request_respond empty id", [&] { return request_respond(node, none, data); }, yes},
        {"request_respond_file empty id",
         [&] { return request_respond_file(node, none, "f", data); }, yes},
        {"request_respond_file empty name",
         [&] { return request_respond_file(node, h17, "", data); }, yes},
        {"packet_send 15-byte hash", [&] { return packet_send(node, h15, data); }, yes},
        {"packet_send 17-byte hash", [&] { return packet_send(node, h17, data); }, yes},
        {"path_request 15-byte hash", [&] { return path_request(node, h15); }, yes},
        {"path_request 17-byte hash", [&] { return path_request(node, h17); }, yes},
        {"identity_recall 15-byte hash", [&] { return identity_recall(node, h15, key); },
         [&] { return key == std::array<uint8_t, 64>{}; }},
        {"path_table capacity 0", [&] { return path_table(node, no_paths, -1, count); },
         [&] { return count == 0; }},
        {"interface_list capacity 0", [&] { return interface_list(node, no_ifaces, count); },
         [&] { return count == 0; }},
    };
    // id and count are refilled before each case so no earlier case's write can satisfy a later
    // check.
    for (const Refusal& c : cases) {
        id.fill(0xee);
        count = 99;
        EXPECT_EQ(c.call(), rns_status::Invalid_Argument) << c.name;
        EXPECT_TRUE(c.outs_empty()) << c.name;
    }
}

// Here the arguments pass the checks and the library itself yields nothing; each output is still
// set to null or zero.
TEST(RnsBinding, NullHandlesFromTheLibraryBecomeStatusCodes) {
    Rns_Identity* identity = poison<Rns_Identity>();
    // A file that does not exist gives Identity_Load_Failed and a null handle.
    EXPECT_EQ(identity_load("/nonexistent/identity", identity), rns_status::Identity_Load_Failed);
    EXPECT_EQ(identity, nullptr);
    Rns_Link* link = poison<Rns_Link>();
    std::vector<uint8_t> hash(16, 3);
    // The 16-byte hash passes the checks, so the null node gives No_Object rather than
    // Invalid_Argument.
    EXPECT_EQ(link_open(nullptr, hash, link), rns_status::No_Object);
    EXPECT_EQ(link, nullptr);
    Rns_Destination* dest = poison<Rns_Destination>();
    std::string_view aspects[] = {"delivery"sv};
    EXPECT_EQ(destination_create(nullptr, nullptr, "lxmf", aspects, true, dest),
              rns_status::No_Object);
    EXPECT_EQ(dest, nullptr);
    Rns_Id id;
    id.fill(1);
    // Only a failure is required, whichever status the null node and link produce.
    EXPECT_NE(link_request(nullptr, nullptr, "/x", {}, 1000, id), rns_status::Ok);
    EXPECT_EQ(id, Rns_Id{}) << "a failed request leaves the id zero";
    EXPECT_EQ(library_version(), "1.5");
}

TEST(RnsBinding, IdAccessorsNeverReadPastTheirField) {
    Rns_Event ev{};
    for (int i = 0; i < 16; i++) ev.link_id[i] = static_cast<uint8_t>(i);
    struct Case {
        uint64_t length;
        std::size_t expect;
    } cases[] = {{0, 0}, {5, 5}, {16, 16}, {17, 16}, {UINT64_MAX, 16}};
    for (const Case& c : cases) {
        // All four length fields get the same value so one table covers all four accessors.
        ev.link_id_len = ev.destination_len = ev.identity_hash_len = ev.request_id_len = c.length;
        EXPECT_EQ(event_link_id(ev).size(), c.expect) << c.length;
        EXPECT_EQ(event_destination(ev).size(), c.expect) << c.length;
        EXPECT_EQ(event_identity_hash(ev).size(), c.expect) << c.length;
        EXPECT_EQ(event_request_id(ev).size(), c.expect) << c.length;
    }
    ev.link_id_len = 16;
    // The view points into ev itself, so it is only valid while the event lives.
    EXPECT_EQ(event_link_id(ev).data(), ev.link_id) << "a view, not a copy";
}

TEST(RnsBinding, DataAccessorStaysInsideThePayloadBuffer) {
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Rns_Event ev{};
    ev.payload = buffer;
    ev.payload_cap = sizeof buffer;
    ev.payload_len = 0;
    EXPECT_TRUE(event_data(ev).empty()) << "length 0 with a buffer set";
    ev.payload_len = 3;
    EXPECT_EQ(event_data(ev).size(), 3u);
    EXPECT_EQ(event_data(ev).data(), buffer);
    ev.payload_len = 1000;
    // A length past payload_cap is clamped to the 8 bytes of the buffer.
    EXPECT_EQ(event_data(ev).size(), 8u) << "a length above the capacity reads as the capacity";
    ev.payload = nullptr;
    // With a null payload the view is empty whatever the length says.
    EXPECT_TRUE(event_data(ev).empty());
}

TEST(RnsBinding, TextFieldsEndAtNulOrFieldWidth) {
    Rns_Event ev{};
    // 15 bytes includes the terminating NUL.
    std::memcpy(ev.request_path, "/page/index.mu", 15);
    std::string_view path = "stale";
    EXPECT_EQ(event_path(ev, path), rns_status::Ok);
    EXPECT_EQ(path, "/page/index.mu");

    // With no NUL anywhere, event_path refuses and empties path rather than returning a cut path.
    std::memset(ev.request_path, 'a', sizeof ev.request_path);
    path = "stale";
    EXPECT_EQ(event_path(ev, path), rns_status::Invalid_Argument) << "a cut path is refused";
    EXPECT_TRUE(path.empty());

    std::memset(ev.reason, 'r', sizeof ev.reason);
    // Unlike the path, an error text with no NUL is returned at the field's full 256 bytes.
    EXPECT_EQ(event_error(ev).size(), 256u);
    std::memcpy(ev.reason, "timeout", 8);
    EXPECT_EQ(event_error(ev), "timeout");

    Rns_Interface_Info info{};
    std::memset(info.name, 'n', sizeof info.name);
    std::memset(info.type, 't', sizeof info.type);
    // 96 and 32 are the widths of the name and type fields.
    EXPECT_EQ(interface_name(info).size(), 96u);
    EXPECT_EQ(interface_type(info).size(), 32u);
    std::memcpy(info.type, "UnixBus", 8);
    EXPECT_EQ(interface_type(info), "UnixBus");

    const char field[4] = {'a', '\0', 'b', 'c'};
    // Stops at the first NUL, so later bytes in the field are ignored.
    EXPECT_EQ(fixed_cstring_to_string(field, 4), "a");
    const char full[3] = {'x', 'y', 'z'};
    // With no NUL the whole width is taken.
    EXPECT_EQ(fixed_cstring_to_string(full, 3), "xyz");
}
