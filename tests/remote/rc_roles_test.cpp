// What each client may do: the roles a message needs, a refusal's one reply and one line, the
// roles of a plain client's address, and the code's defaults that admit every client to all.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config_file.h"
#include "config/log.h"
#include "rc_direct.h"
#include "rc_server_fixture.h"
#include "remote/rc_roles.h"
#include "remote/rc_start_trans.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

// Builds a START payload that is zero everywhere except the four type characters, the amount text
// (copied without its NUL, so the zero fill ends it) and the fixed reference ROLE-1.
Bytes StartPayload(const char* type, const char* amount) {
    Bytes payload(kRcStartTransSize, 0);
    std::memcpy(payload.data(), type, 4);
    std::memcpy(payload.data() + kRcAmountOffset, amount, std::strlen(amount));
    std::memcpy(payload.data() + kRcReferenceOffset, "ROLE-1", 6);
    return payload;
}

// Calls HandleRcMessage directly with the given client roles, with no TCP in between. A nonzero
// return gives an empty answer. Otherwise the header is cut off, and length counts the whole reply
// including its header.
Bytes AnswerFor(const RcClientRoles& client, std::uint8_t code, const Bytes& payload = {}) {
    const Bytes request = RcRequest(code, payload);
    Bytes reply(kRcBufferSize);
    std::size_t length = 0;
    if (HandleRcMessage(Remote(), request.data(), request.size(), reply.data(), length, client) != 0) return {};
    return Bytes(reply.begin() + kRcHeaderSize, reply.begin() + static_cast<long>(length));
}

// On a parse failure the test fails and names the text, and a default-constructed address is
// returned.
IpAddress Address(const std::string& text) {
    IpAddress address;
    EXPECT_TRUE(ParseIpAddress(text, address)) << text;
    return address;
}

}  // namespace

// The role a message needs can depend on its payload. For START_TRANS the type decides: 8810 and
// 8820 need sell, 8860 and 8891 need refund, and 886a is a sell. For SEND_CONFIGURATION, GET and
// SET both need admin. HELLO and an unknown code need no role.
TEST(RcRoles, EachMessageNeedsItsRole) {
    struct Case {
        const char* name;
        std::uint8_t code;
        Bytes payload;
        RcRoles needed;
    };
    const Case cases[] = {
        {"hello needs none", MESSAGE_HELLO, {}, 0},
        {"a sale sells", MESSAGE_START_TRANS, StartPayload("8810", "1250"), kRcRoleSell},
        {"a cash advance sells", MESSAGE_START_TRANS, StartPayload("8820", "1250"), kRcRoleSell},
        {"a refund refunds", MESSAGE_START_TRANS, StartPayload("8860", "1250"), kRcRoleRefund},
        {"a cancellation refunds", MESSAGE_START_TRANS, StartPayload("8891", "1250"), kRcRoleRefund},
        {"lower-case hex is the same type", MESSAGE_START_TRANS, StartPayload("886a", "1"), kRcRoleSell},
        {"poll: any role", MESSAGE_POLL_TRANS_RESULT, {}, kEveryRcRole},
        {"recover: any role", MESSAGE_RECOVER_TRANS, Bytes(64, 0), kEveryRcRole},
        {"last ticket: any role", MESSAGE_GET_LAST_TICKET, {}, kEveryRcRole},
        {"query: any role", MESSAGE_QUERY_COMM_THREAD, {}, kEveryRcRole},
        {"health: any role", MESSAGE_GET_HEALTH, {}, kEveryRcRole},
        {"stop link administers", MESSAGE_STOP_COMM_THREAD, {}, kRcRoleAdmin},
        {"start link administers", MESSAGE_START_COMM_THREAD, {}, kRcRoleAdmin},
        {"configuration GET administers", MESSAGE_SEND_CONFIGURATION, {kRcConfigGet}, kRcRoleAdmin},
        {"configuration SET administers", MESSAGE_SEND_CONFIGURATION, {kRcConfigSet}, kRcRoleAdmin},
        {"an unknown code needs none", 7, {}, 0},
    };
    // Each failing case is reported under its name.
    for (const Case& c : cases) EXPECT_EQ(RcRolesNeeded(c.code, c.payload), c.needed) << c.name;
}

// Unit names must match exactly, so case or a longer word gives no role, and no units give none.
// The text of a role set joins the names with a comma and a space, and an empty set reads none.
TEST(RcRoles, CertificateUnitsNameTheRoles) {
    EXPECT_EQ(RcRolesOfUnits({"sell", "refund"}), kRcRoleSell | kRcRoleRefund);
    EXPECT_EQ(RcRolesOfUnits({"admin"}), kRcRoleAdmin);
    EXPECT_EQ(RcRolesOfUnits({"Sell", "sales", ""}), 0u) << "only the exact names count";
    EXPECT_EQ(RcRolesOfUnits({}), 0u);
    EXPECT_EQ(RcRolesText(kRcRoleSell | kRcRoleAdmin), "sell, admin");
    EXPECT_EQ(RcRolesText(0), "none");
}

// Unset admits any address (as before roles existed); "none" admits nobody.
TEST(RcRoles, AddressSettingsGiveAPlainClientItsRoles) {
    // With a fresh data directory and no RC_ROLE settings, any address gets every role.
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    EXPECT_EQ(RcRolesOfAddress(ReadRcRoleSettings(), Address("192.168.1.7")), kEveryRcRole);

    // Entries may be separated by a comma or a blank, and may be a network or a bare address. none
    // gives that role to no address.
    SetMachineSetting("RC_ROLE_SELL", "127.0.0.1/32, 192.168.1.0/24");
    SetMachineSetting("RC_ROLE_REFUND", "none");
    SetMachineSetting("RC_ROLE_ADMIN", "10.0.0.9 office-pc");
    const RcRoleSettings settings = ReadRcRoleSettings();
    EXPECT_EQ(RcRolesOfAddress(settings, Address("127.0.0.1")), kRcRoleSell);
    EXPECT_EQ(RcRolesOfAddress(settings, Address("192.168.1.7")), kRcRoleSell);
    EXPECT_EQ(RcRolesOfAddress(settings, Address("10.0.0.9")), kRcRoleAdmin);
    EXPECT_EQ(RcRolesOfAddress(settings, Address("127.0.0.2")), 0u);
    // The entry that is not an address is dropped. It is logged once, and it also shows up once in
    // RcRoleSettingProblems with its own wording.
    EXPECT_EQ(CountOf(dir.LogText(), "RC_ROLE_ADMIN entry office-pc is not an address or network, left out"), 1);
    const std::vector<std::string> problems = RcRoleSettingProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Warning: RC_ROLE_ADMIN office-pc not an address or network, left out");
}

// The refusal is the same text for every message, with one line, and the message does nothing.
TEST(RcRoles, AMessageOutsideTheRoleIsRefusedOnceAndDoesNothing) {
    // The log is read before the requests, so that only the lines these refusals add are counted.
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    const RcClientRoles seller{kRcRoleSell, "127.0.0.1"};
    const std::string before = dir.LogText();

    EXPECT_EQ(AnswerFor(seller, MESSAGE_SEND_CONFIGURATION, {kRcConfigGet}), TextBytes(kRcNotAllowedText));
    EXPECT_EQ(AnswerFor(seller, MESSAGE_STOP_COMM_THREAD), TextBytes(kRcNotAllowedText));
    // The refused STOP must not have entered the configuration dialog; the flag is still 0.
    EXPECT_EQ(Remote().InsideConfigDialog.load(), 0) << "the refused stop held nothing";
    EXPECT_EQ(AnswerFor(seller, MESSAGE_START_TRANS, StartPayload("8860", "500")), TextBytes(kRcNotAllowedText));
    const std::string log = dir.LogText().substr(before.size());
    // Three refusals give exactly three log lines. Since no MESSAGE RECEIVED line appears, no
    // handler ran. Message 9 is the configuration request, refused once.
    EXPECT_EQ(CountOf(log, "\n"), 3) << log;
    EXPECT_EQ(CountOf(log, "Error: message 9 not allowed for client 127.0.0.1 (roles: sell), request refused"), 1);
    EXPECT_EQ(CountOf(log, "MESSAGE RECEIVED"), 0);

    // The same seller may sell, since 8810 needs sell.
    EXPECT_EQ(AnswerFor(seller, MESSAGE_START_TRANS, StartPayload("8810", "500")), TextBytes("OK ACCEPTED"));
    // A client with no role may still say HELLO, which needs none. Poll is open to any role, but a
    // client with no role at all is refused.
    const RcClientRoles nobody{0, "127.0.0.2"};
    EXPECT_EQ(AnswerFor(nobody, MESSAGE_HELLO), TextBytes("OK SERVER Termbridge RC+ ver v1.21 RUNNING"));
    EXPECT_EQ(AnswerFor(nobody, MESSAGE_POLL_TRANS_RESULT), TextBytes(kRcNotAllowedText));
}

// The trail names who administers: a SET that comes back unchanged still names its client.
TEST(RcRoles, AnAdministeringMessageNamesItsClient) {
    // Each administering message logs its client. GET returns a status byte 0 followed by the
    // configuration block. Sending the same block back as a SET returns {0} and logs that nothing
    // changed, so message 9 is named twice.
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    ASSERT_EQ(WriteConfiguration(), 0);
    const RcClientRoles admin{kRcRoleAdmin, "127.0.0.9"};
    const Bytes got = AnswerFor(admin, MESSAGE_SEND_CONFIGURATION, {kRcConfigGet});
    ASSERT_EQ(got.size(), 1 + kRcConfigBlockSize);
    ASSERT_EQ(got[0], 0);
    Bytes set(got);
    set[0] = kRcConfigSet;
    EXPECT_EQ(AnswerFor(admin, MESSAGE_SEND_CONFIGURATION, set), Bytes{0});
    const std::string log = dir.LogText();
    EXPECT_EQ(CountOf(log, "Remote control: administering message 9 from client 127.0.0.9"), 2) << log;
    EXPECT_EQ(CountOf(log, "SET CONFIGURATION changes nothing"), 1) << log;
    // Health is not logged as administering.
    EXPECT_EQ(CountOf(log, "administering message 65"), 0) << "health only reads";
}

// Uses the TCP server from RcServerTest with the machine settings of a fresh data directory.
class RcRolesOverTcp : public RcServerTest {};

// With no role settings, configuration GET is answered rather than refused, and STOP returns one
// byte.
TEST_F(RcRolesOverTcp, WithoutRoleSettingsEveryClientMayDoAll) {
    auto till = Connect();
    const Bytes config = till->Ask(MESSAGE_SEND_CONFIGURATION, {kRcConfigGet});
    ASSERT_FALSE(config.empty());
    EXPECT_NE(config, TextBytes(kRcNotAllowedText));
    EXPECT_EQ(till->Ask(MESSAGE_STOP_COMM_THREAD).size(), 1u);
}

TEST_F(RcRolesOverTcp, APlainClientGetsTheRolesOfItsAddress) {
    RestartWithSettings("RC_ROLE_SELL=127.0.0.1/32\nRC_ROLE_REFUND=none\nRC_ROLE_ADMIN=none\n");
    // ConnectFrom binds the client to this local address, so the server sees it as the peer.
    auto till = ConnectFrom("127.0.0.1");
    EXPECT_EQ(till->Ask(MESSAGE_START_TRANS, StartPayload("8810", "1250")), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(till->Ask(MESSAGE_SEND_CONFIGURATION, {kRcConfigGet}), TextBytes(kRcNotAllowedText));
    EXPECT_EQ(till->Ask(MESSAGE_HELLO), TextBytes("OK SERVER Termbridge RC+ ver v1.21 RUNNING"))
        << "a refusal leaves the connection as it was";
    auto other = ConnectFrom("127.0.0.2");
    EXPECT_EQ(other->Ask(MESSAGE_START_TRANS, StartPayload("8810", "1250")), TextBytes(kRcNotAllowedText));
    EXPECT_EQ(CountOf(Log(), "Error: message 2 not allowed for client 127.0.0.2 (roles: none), request refused"), 1);
}
