/*
 * Checks HandlePrinterEndRequest. It takes an 'I' packet holding a 4-byte little-endian ticket
 * length and the ticket records, stores and prints the ticket, and answers with an empty 'I'
 * packet. The fixture configures an Ethernet printer with an address and routes printing to a
 * RecordingPrintDevice, where the drawn lines still appear.
 */
#include "output/ticket_requests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/config_file.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "support/print_device_hook.h"
#include "support/test_env.h"
#include "record_builder.h"
#include "test_packets.h"

namespace {

// The declared length is written as given, so a test can make it disagree with the records that
// follow.
Bytes PrinterEndPacket(std::int32_t declaredLength, const Records& records) {
    return MakePacket('I', Concat(Int32Bytes(declaredLength), records));
}

class TicketRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostConfig config{};
        config.loggingLevel = 1;
        config.printerType = static_cast<std::int32_t>(PrinterKind::Ethernet);
        std::strcpy(config.printerIp, "127.0.0.7");
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
        ASSERT_EQ(OpenLog(), 0);
        SetPrintDeviceForTests(&device_);
    }
    void TearDown() override { SetPrintDeviceForTests(nullptr); }

    TempDataDir dir_;
    RecordingPrintDevice device_;
};

}  // namespace

TEST_F(TicketRequestsTest, PrinterEndStoresPrintsAndRepliesEmpty) {
    const Records records = Join({TextRecord("HELLO"), SizeRecord(2, 1), TextRecord("X")});
    const Reply reply = CallHandler(HandlePrinterEndRequest,
                                    PrinterEndPacket(static_cast<std::int32_t>(records.size()), records));
    EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
    // Three bytes: the letter and the two CRC bytes, with an empty payload.
    EXPECT_EQ(reply.packet.size(), 3u);
    EXPECT_EQ(reply.packet[0], 'I');
    EXPECT_TRUE(reply.crcGood());
    EXPECT_EQ(GetLastTicket(Output()), records);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_EQ(device_.draws[0].text, "HELLO");

    const std::string log = dir_.LogText();
    const auto banner = log.find("Printer END \r\n");
    const auto channel = log.find("Printer CNF indicating ETHERNET PRINTER");
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(channel, std::string::npos);
    // The "Printer END" banner must be logged before the printer-channel line.
    EXPECT_LT(banner, channel);
}

TEST_F(TicketRequestsTest, TicketLengthNeverReachesPastTheReceivedBytes) {
    // "first" takes 7 bytes and "second" 8, so 15 record bytes arrive in every case.
    const Records records = Join({TextRecord("first"), TextRecord("second")});
    struct Case {
        const char* name;
        std::int32_t declared;
        Records stored;
    };
    const Case cases[] = {
        {"as long as the records", static_cast<std::int32_t>(records.size()), records},
        {"shorter: only the first record", 7, TextRecord("first")},
        {"longer than the packet: cut to it", 5000, records},
        {"negative is a huge unsigned length: cut", -1, records},
        {"zero: an empty ticket", 0, Records{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = CallHandler(HandlePrinterEndRequest, PrinterEndPacket(c.declared, records));
        EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
        EXPECT_EQ(reply.packet.size(), 3u);
        EXPECT_EQ(GetLastTicket(Output()), c.stored);
    }
    // Only the 5000 and -1 cases reach past the 15 received bytes, so the cut is logged twice.
    EXPECT_EQ(CountOf(dir_.LogText(), "beyond the 15 bytes received, cut"), 2);
}

TEST_F(TicketRequestsTest, PrinterEndWithoutItsLengthFieldGetsNoReply) {
    // The payload holds only 2 bytes, giving a 5-byte packet that is too short for the 4-byte
    // length. The request is refused with no reply packet, and nothing is printed.
    const Reply reply = CallHandler(HandlePrinterEndRequest, MakePacket('I', {7, 0}));
    EXPECT_EQ(reply.outcome, RequestOutcome::Refused);
    EXPECT_TRUE(reply.packet.empty());
    EXPECT_TRUE(device_.documentNames.empty());
    EXPECT_NE(dir_.LogText().find("Error: Printer END request too short (5 bytes)"), std::string::npos);
}
