/*
 * Checks the link layer's CRC-16, packet building, DLE-framed encoding and packet verification
 * against fixed byte vectors. Verification runs in a fixture that opens the log, and each case
 * judges only the log text that its own call appended.
 */
#include "link/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "config/host_config.h"
#include "config/log.h"
#include "support/test_env.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// Expects EncodeFrame to write exactly the length that EncodedFrameLength predicted.
Bytes Encode(const Bytes& packet) {
    Bytes frame(EncodedFrameLength(packet.data(), packet.size()));
    EXPECT_EQ(EncodeFrame(packet.data(), packet.size(), frame.data()), frame.size());
    return frame;
}

class LoggedFrameTest : public ::testing::Test {
protected:
    // A failed log open stops the test before any case reads dir_.LogText().
    void SetUp() override {
        ASSERT_EQ(OpenLogAtLevel(1), 0);
    }
    TempDataDir dir_;
};

}  // namespace

TEST(Crc16, CheckValueAndEmptyInput) {
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ComputeCrc16(digits.data(), digits.size()), 0xBB3D);
    EXPECT_EQ(ComputeCrc16(nullptr, 0), 0x0000);
}

TEST(BuildPacket, EmptyPayloadGivesTypeAndCrcLowByteFirst) {
    std::uint8_t out[3];
    std::size_t length = 0;
    BuildPacket('A', nullptr, 0, out, length);
    EXPECT_EQ(length, 3u);
    // The type byte comes first, then the CRC with its low byte first, which gives three bytes for
    // an empty payload.
    EXPECT_THAT(out, ::testing::ElementsAre(0x41, 0xC0, 0x30));
}

TEST(EncodeFrame, KnownVectors) {
    struct Case {
        const char* name;
        Bytes packet;
        Bytes frame;
    };
    // The LRC is the XOR of every byte sent after DLE STX, doubled DLEs included. For empty A,
    // 0x41 ^ 0xC0 ^ 0x30 ^ 0x10 ^ 0x03 = 0xA2. A doubled DLE XORs to zero, so the LRC comes out as
    // if the DLE were absent.
    const Case cases[] = {
        {"empty A", {0x41, 0xC0, 0x30}, {0x10, 0x02, 0x41, 0xC0, 0x30, 0x10, 0x03, 0xA2}},
        {"DLE in payload is doubled, LRC unchanged",
         {0x53, 0x10, 0x20, 0xFC, 0x09},
         {0x10, 0x02, 0x53, 0x10, 0x10, 0x20, 0xFC, 0x09, 0x10, 0x03, 0x95}},
        // LRC 0x13 ^ 0x03 = 0x10 is sent once.
        {"LRC equal to DLE is not doubled", {0x03}, {0x10, 0x02, 0x03, 0x10, 0x03, 0x10}},
        {"DLE as CRC byte is doubled", {0x41, 0x10}, {0x10, 0x02, 0x41, 0x10, 0x10, 0x10, 0x03, 0x52}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.packet), c.frame) << c.name;
    }
}

TEST(IsKnownPacketType, ExactlyFifteenLetters) {
    std::string accepted;
    for (int b = 0; b < 256; ++b) {
        if (IsKnownPacketType(static_cast<std::uint8_t>(b))) accepted += static_cast<char>(b);
    }
    // Byte values are tried in ascending order, so the accepted set forms one sorted string.
    EXPECT_EQ(accepted, "ABCDEFGIMNPRSTU");
}

TEST_F(LoggedFrameTest, VerifyPacketResultsAndLogLines) {
    struct Case {
        const char* name;
        Bytes packet;
        int result;
        const char* logged;
    };
    auto packetOf = [](std::uint8_t type) {
        Bytes p(3);
        std::size_t n = 0;
        BuildPacket(type, nullptr, 0, p.data(), n);
        return p;
    };
    // 0 accepts the packet, -1 is a CRC failure (a packet too short for a CRC included) and -2 an
    // unknown type, which is logged as two upper-case hex digits.
    const Case cases[] = {
        {"good A", {0x41, 0xC0, 0x30}, 0, ""},
        {"swapped CRC bytes", {0x41, 0x30, 0xC0}, -1, "Warning: CRC WRONG \r\n"},
        {"unknown type H", packetOf('H'), -2, "Unknown packet type - 48 \r\n"},
        {"unknown type 0x9C", packetOf(0x9C), -2, "Unknown packet type - 9C \r\n"},
        {"lower-case a", packetOf('a'), -2, "Unknown packet type - 61 \r\n"},
        {"one byte has no room for a CRC", {0x41}, -1, "Failed CRC \r\n"},
        {"zero bytes", {}, -1, "Failed CRC \r\n"},
        // CRC over no bytes is 0, so the first CRC byte is taken as the type letter.
        {"two zero bytes", {0x00, 0x00}, -2, "Unknown packet type - 00 \r\n"},
    };
    for (const auto& c : cases) {
        const std::string before = dir_.LogText();
        EXPECT_EQ(VerifyPacket(c.packet.data(), c.packet.size()), c.result) << c.name;
        const std::string added = dir_.LogText().substr(before.size());
        // An empty expected text demands that the call logged nothing at all.
        if (*c.logged == '\0') EXPECT_EQ(added, "") << c.name;
        else EXPECT_NE(added.find(c.logged), std::string::npos) << c.name << ": " << added;
    }
}

TEST_F(LoggedFrameTest, BadCrcWithUnknownTypeReportsOnlyTheCrc) {
    const Bytes packet{'H', 0x00, 0x00};
    EXPECT_EQ(VerifyPacket(packet.data(), packet.size()), -1);
    const std::string log = dir_.LogText();
    EXPECT_NE(log.find("Warning: CRC WRONG \r\n"), std::string::npos);
    // The CRC is checked before the type, so the unknown 'H' is never reported.
    EXPECT_LT(log.find("Warning: CRC WRONG"), log.find("Failed CRC"));
    EXPECT_EQ(log.find("Unknown packet type"), std::string::npos);
}
