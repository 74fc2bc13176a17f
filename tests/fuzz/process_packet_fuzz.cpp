// Any request letter with any payload through ProcessPacket: the transaction hand-over, the
// relay, ticket printing and SMS, with print jobs on a recording device, connects and the
// SMS gateway on loopback ports that refuse. Oracle: a handled request's reply is a packet
// that verifies and carries the request's letter.
//
// Input: byte 0 picks the packet: a letter of the catalogue (CRC made right), or the bytes
// as they stand (bad CRCs, unknown letters). Byte 1 bit 0 queues a transaction first, so
// that A hands one out and M finds a GSM number.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_host.h"
#include "host/host_parts.h"
#include "link/frame.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "requests/process_packet.h"
#include "requests/transaction.h"

namespace {

constexpr char kLetters[] = "ABCDEFGIMNPRSTU";
constexpr std::size_t kLetterCount = sizeof kLetters - 1;

std::vector<std::uint8_t> PacketFrom(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t pick = data[0];
    const std::uint8_t* rest = data + 2;
    const std::size_t restSize = size - 2;
    if (pick >= 0xF0) {
        // Raw bytes, but never a connect: with its CRC made right it could name any address.
        if (restSize > 0 && rest[0] == 'C') return {};
        return std::vector<std::uint8_t>(rest, rest + restSize);
    }
    const std::uint8_t letter = static_cast<std::uint8_t>(kLetters[pick % kLetterCount]);
    std::vector<std::uint8_t> payload(rest, rest + restSize);
    if (letter == 'C') PointConnectAtRefusingPort(payload);
    std::vector<std::uint8_t> packet(payload.size() + 3);
    std::size_t length = 0;
    BuildPacket(letter, payload.data(), payload.size(), packet.data(), length);
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    Output().makePrintDevice = [] {
        // A fresh recording device per job, so that a long campaign does not pile up draws.
        return std::unique_ptr<PrintDevice>(new RecordingPrintDevice());
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > kPacketBufferSize) return 0;
    const std::vector<std::uint8_t> packet = PacketFrom(data, size);
    if (packet.empty() || packet.size() > kPacketBufferSize) return 0;
    if (data[1] & 1) Requests().SetPendingTransaction(0x8810, 1250, "+3861", "REF-1", false);

    std::vector<std::uint8_t> reply(kPacketBufferSize, 0xAA);
    std::size_t replyLength = 12345;
    const int result = ProcessPacket(packet.data(), packet.size(), reply.data(), reply.size(), replyLength);
    FUZZ_CHECK(result == 0 || result == -1);
    if (result != 0) {
        FUZZ_CHECK(replyLength == 0);
        return 0;
    }
    FUZZ_CHECK(replyLength <= reply.size());
    if (replyLength == 0) return 0;
    FUZZ_CHECK(replyLength >= 3);
    FUZZ_CHECK(reply[0] == packet[0]);
    FUZZ_CHECK(VerifyPacket(reply.data(), replyLength) == 0);
    return 0;
}
