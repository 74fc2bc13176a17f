// The serial thread's serve loop from its start to its end: the pinpad's line, as bytes on an
// FTDI device kept in memory, through the transfer engine (receive, acknowledgement, replies
// sent again after a NAK or a silence, junk while waiting for an ACK) and the dispatcher, with
// print jobs on a recording device and connects and the SMS gateway on loopback ports that
// refuse. The thread ends when the bytes run out (the device fails its next read).
// Oracle: the thread ends; everything the host wrote is ACK, NAK or whole frames whose packet
// verifies; the link is marked closed afterwards.
//
// Input: byte 0 bit 0 queues a transaction first (A hands it out, M finds a GSM number). Then
// records of [control][length][payload]: control bits 0-3 pick a request letter, bits 4-5 a
// fault of the request frame, bits 6-7 the pinpad's answer to the reply. The target builds
// every frame itself and never sends a DLE or STX of its own choosing outside one: the bytes
// can then not form a frame the target did not build, which keeps each connect on loopback.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/host_config.h"
#include "devices/devices.h"
#include "fuzz_host.h"
#include "host/host_parts.h"
#include "link/frame.h"
#include "link/frame_receiver.h"
#include "link/link_state.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "memory_d2xx.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "quick_pauses.h"
#include "requests/transaction.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kLetters[] = "ABCDEFGIMNPRSTUZ";  // Z: a letter nobody accepts
constexpr std::size_t kLetterCount = sizeof kLetters - 1;

enum Fault { kNone = 0, kBadLrc = 1, kBadCrc = 2, kEotFirst = 3 };
enum Answer { kAck = 0, kNakThenAck = 1, kSilence = 2, kJunkThenAck = 3 };

void AppendFrame(Bytes& stream, std::uint8_t letter, Bytes payload, Fault fault) {
    if (letter == 'C') PointConnectAtRefusingPort(payload);
    Bytes packet(payload.size() + 3);
    std::size_t length = 0;
    BuildPacket(letter, payload.data(), payload.size(), packet.data(), length);
    if (fault == kBadCrc) packet[length - 1] ^= 0x5A;
    Bytes frame(EncodedFrameLength(packet.data(), length));
    EncodeFrame(packet.data(), length, frame.data());
    if (fault == kBadLrc) frame.back() ^= 0x01;
    if (fault == kEotFirst) stream.push_back(EOT);
    stream.insert(stream.end(), frame.begin(), frame.end());
}

void AppendAnswer(Bytes& stream, Answer answer) {
    switch (answer) {
        case kAck: stream.push_back(ACK); break;
        case kNakThenAck: stream.insert(stream.end(), {NAK, ACK}); break;
        case kSilence: break;
        case kJunkThenAck: stream.insert(stream.end(), {'A', ACK}); break;
    }
}

Bytes StreamFrom(const std::uint8_t* data, std::size_t size) {
    Bytes stream;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const Bytes payload(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        AppendFrame(stream, static_cast<std::uint8_t>(kLetters[(control & 0x0F) % kLetterCount]), payload,
                    static_cast<Fault>((control >> 4) & 3));
        AppendAnswer(stream, static_cast<Answer>(control >> 6));
    }
    return stream;
}

// Between frames the host writes only ACK and NAK; each frame is whole and verifies.
void CheckWritten(const Bytes& written) {
    static Bytes buffer(kPacketBufferSize);
    FrameReceiver receiver(buffer.data(), buffer.size());
    bool inFrame = false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::uint8_t byte = written[i];
        if (!inFrame) {
            if (byte == ACK || byte == NAK) continue;
            FUZZ_CHECK(byte == DLE && i + 1 < written.size() && written[i + 1] == STX);
            inFrame = true;
        }
        const FrameStep step = receiver.Feed(byte);
        FUZZ_CHECK(step.event == FrameEvent::None || step.event == FrameEvent::FrameEnded);
        if (step.event == FrameEvent::FrameEnded) {
            FUZZ_CHECK(VerifyPacket(buffer.data(), step.length) == 0);
            inFrame = false;
        }
    }
    FUZZ_CHECK(!inFrame);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    ::setenv("TERMBRIDGE_D2XX_LIBRARY", MEMORY_D2XX_LIBRARY, 1);
    HostConfig config = GetHostConfig();
    std::strcpy(config.d2xxName, "Fuzz Pinpad");
    config.printerType = static_cast<std::int32_t>(PrinterKind::WindowsDefault);
    std::strcpy(config.gsmUserName, "user");
    std::strcpy(config.gsmPassword, "secret");
    SetHostConfig(config);
    if (WriteConfiguration() != 0) FuzzFailure("configuration not written");
    if (PinpadD2xx().LoadD2xx() != 0) FuzzFailure("memory FTDI library not loaded");
    Output().makePrintDevice = [] { return std::unique_ptr<PrintDevice>(new RecordingPrintDevice()); };
    LinkState& link = Link();
    link.onSerialThreadStart = [previous = link.onSerialThreadStart] {
        SkipPausesInThisThread();
        if (previous) previous();
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) Requests().SetPendingTransaction(0x8810, 1250, "0611223344", "REF-1", false);
    MemoryD2xxLoad(StreamFrom(data + 1, size - 1), WhenDrained::Fail);
    SetStopRequest(Link(), 0);
    std::thread([] { SerialThread(Link()); }).join();
    CheckWritten(MemoryD2xxWritten());
    FUZZ_CHECK(Link().SerialPortInitialized.load() == 0);
    // Each input starts with no transaction waiting.
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    Requests().TakePendingTransaction(type, amount, reference);
    return 0;
}
