// M: the SMS text for the customer, sent once to the number of the transaction taken last.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "link/frame.h"
#include "requests/process_packet.h"
#include "requests/transaction.h"
#include "support/free_port.h"
#include "support/loopback_peers.h"
#include "support/packets.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

// Copies every byte of the string into the payload, embedded NULs included, so a test can send
// text that goes on past a NUL.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// dir_ and gateway_ are built before SetUp runs, so the configuration and the log it writes land
// in the temporary directory, and the gateway address already exists when it is handed over.
class SmsRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostConfig config{};
        config.loggingLevel = 1;
        std::strcpy(config.gsmUserName, "shop");
        std::strcpy(config.gsmPassword, "secret");
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
        ASSERT_EQ(OpenLog(), 0);
        UseGateway(gateway_.Address());
    }
    // Unsetting the variable keeps this fixture's gateway address from reaching later tests.
    void TearDown() override { UnsetEnvironment("TERMBRIDGE_SMS_GATEWAY"); }

    static void UseGateway(const std::string& address) { SetEnvironment("TERMBRIDGE_SMS_GATEWAY", address); }

    // The pinpad takes a transaction that carries this GSM number.
    static void TakeTransactionFor(const std::string& gsmNumber) {
        // The store passes false for refusing, so it succeeds whatever was pending; the take then
        // makes gsmNumber the current number the SMS request sends to.
        ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1000, gsmNumber, "REF", false), 0);
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    }

    // The request's reply length; it never has one.
    static std::size_t SendText(const Bytes& text) {
        const Bytes packet = PacketOf('M', text);
        Bytes reply(kPacketBufferSize);
        // replyLength starts at 1, so a returned 0 shows that ProcessPacket set it to no reply.
        std::size_t replyLength = 1;
        EXPECT_EQ(ProcessPacket(packet.data(), packet.size(), reply.data(), reply.size(), replyLength), 0);
        return replyLength;
    }

    TempDataDir dir_;
    FakeSmsGateway gateway_;
};

}  // namespace

TEST_F(SmsRequestTest, GoesToTheTakenNumberOnceAndNeverReplies) {
    TakeTransactionFor("0612345678");
    // The 20 bytes are "TOTAL 10.00 EUR", a NUL and "junk". Only the 15 bytes before the NUL are
    // sent, and each space goes out as '+'.
    EXPECT_EQ(SendText(Text(std::string("TOTAL 10.00 EUR\0junk", 20))), 0u);
    EXPECT_EQ(gateway_.RequestLines(),
              std::vector<std::string>{
                  "GET /sendsms.php?USER=shop&PASS=secret&TO=0612345678&MSG=TOTAL+10.00+EUR HTTP/1.1"});
    // Sending clears the current number, so the second text below finds none and sends nothing.
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");

    EXPECT_EQ(SendText(Text("again")), 0u);
    EXPECT_EQ(gateway_.RequestLines().size(), 1u) << "the number was used up";
    // The log names one sending, not two.
    EXPECT_EQ(CountOf(dir_.LogText(), "Sending SMS ticket"), 1);
}

TEST_F(SmsRequestTest, TextWithoutNulEndsWithThePayload) {
    TakeTransactionFor("42");
    SendText(Text("NO NUL"));
    EXPECT_EQ(gateway_.RequestLines(),
              std::vector<std::string>{"GET /sendsms.php?USER=shop&PASS=secret&TO=42&MSG=NO+NUL HTTP/1.1"});
}

TEST_F(SmsRequestTest, FailedSmsStillUsesUpTheNumber) {
    TakeTransactionFor("42");
    // The gateway now points at a port FreeTcpPort picked, so the request fails there. The log
    // shows the error, and the number is cleared even so.
    UseGateway("127.0.0.1:" + std::to_string(FreeTcpPort()));
    SendText(Text("lost"));
    EXPECT_NE(dir_.LogText().find("Error: OpenURL doesn't work"), std::string::npos);
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
}

TEST_F(SmsRequestTest, WaitsWhileTheConfigurationCannotBeRead) {
    TakeTransactionFor("42");
    // With the configuration file gone, the user name and password cannot be read. Nothing is
    // sent, and the number stays for a later text.
    std::remove(dir_.File(Program().configFileName).c_str());
    SendText(Text("later"));
    EXPECT_TRUE(gateway_.RequestLines().empty());
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "42") << "the number stays for a later attempt";
}

TEST_F(SmsRequestTest, WithoutANumberDoesNothing) {
    Requests().ClearCurrentGsmNumber();
    const std::string logBefore = dir_.LogText();
    SendText(Text("nobody"));
    EXPECT_TRUE(gateway_.RequestLines().empty());
    // An unchanged log size shows that not even a log line was written.
    EXPECT_EQ(dir_.LogText().size(), logBefore.size());
}
