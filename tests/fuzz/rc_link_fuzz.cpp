// STOP COMM THREAD and START COMM THREAD, with QUERY COMM THREAD and the other short messages
// in between, through the remote-control message handler and the host's own link control: a
// real serial thread on an FTDI device kept in memory (a quiet line), stopped by a detached
// stopper while the next messages already run. The stopper skips StopMonitoring's one-second
// waits: it first asks the thread to stop and waits for it to end, then StopMonitoring finds
// it down (with the waits skipped, a thread still opening would be taken for a stuck one).
// Oracle: every message gets one reply with its code and a known link status; once the
// workers are done and the link is stopped, no stop is pending, no serial thread is alive
// and the link is marked closed.
//
// Input: records of [code][payload length][payload]; code bit 7 waits for the stoppers before
// the message, so that both the races and the settled orders are reached.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/host_config.h"
#include "devices/devices.h"
#include "host/host_parts.h"
#include "fuzz_host.h"
#include "host/monitoring.h"
#include "link/link_state.h"
#include "link/stop_request.h"
#include "memory_d2xx.h"
#include "output/output_state.h"
#include "output/printer_test.h"
#include "quick_pauses.h"
#include "remote/rc_message.h"
#include "remote/rc_protocol.h"
#include "remote/remote_state.h"

namespace {

constexpr std::uint8_t kCodes[] = {MESSAGE_HELLO,        MESSAGE_POLL_TRANS_RESULT, MESSAGE_QUERY_COMM_THREAD,
                                   MESSAGE_STOP_COMM_THREAD, MESSAGE_START_COMM_THREAD};

// The serial thread notices a stop within a read of the quiet line (a millisecond).
void WaitForSerialThreadDown() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsSerialThreadAlive()) {
        if (std::chrono::steady_clock::now() > deadline) FuzzFailure("serial thread did not stop");
        std::this_thread::yield();
    }
}

void StopLinkQuickly() {
    SkipPausesInThisThread();
    SetStopRequest(Link(), 1);
    WaitForSerialThreadDown();
    StopMonitoring();
}

void Send(std::uint8_t code, const std::uint8_t* payload, std::size_t size) {
    std::vector<std::uint8_t> request(kRcHeaderSize + size);
    WriteRcLength(request.data(), static_cast<std::uint32_t>(size + 1));
    request[kRcLengthFieldSize] = code;
    if (size > 0) std::memcpy(request.data() + kRcHeaderSize, payload, size);
    static std::vector<std::uint8_t> reply(kRcBufferSize);
    std::size_t replyLength = 0;
    const int result = HandleRcMessage(Remote(), request.data(), request.size(), reply.data(), replyLength);
    FUZZ_CHECK(result == 0 || result == -1);
    if (result != 0 || replyLength == 0) return;
    FUZZ_CHECK(replyLength >= kRcHeaderSize && replyLength <= kRcBufferSize);
    FUZZ_CHECK(ReadRcLength(reply.data()) + kRcLengthFieldSize == replyLength);
    FUZZ_CHECK(reply[kRcLengthFieldSize] == code);
    if (code == MESSAGE_STOP_COMM_THREAD || code == MESSAGE_START_COMM_THREAD) {
        FUZZ_CHECK(replyLength == kRcHeaderSize + 1);
        FUZZ_CHECK(reply[kRcHeaderSize] <= kRcLinkRunning);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    ::setenv("TERMBRIDGE_D2XX_LIBRARY", MEMORY_D2XX_LIBRARY, 1);
    HostConfig config = GetHostConfig();
    std::strcpy(config.d2xxName, "Fuzz Pinpad");
    config.printerType = static_cast<std::int32_t>(PrinterKind::None);
    SetHostConfig(config);
    if (WriteConfiguration() != 0) FuzzFailure("configuration not written");
    if (PinpadD2xx().LoadD2xx() != 0) FuzzFailure("memory FTDI library not loaded");
    MemoryD2xxLoad({}, WhenDrained::Wait);
    LinkState& link = Link();
    link.onSerialThreadStart = [previous = link.onSerialThreadStart] {
        SkipPausesInThisThread();
        if (previous) previous();
    };
    Remote().link.stop = StopLinkQuickly;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        if (control & 0x80) WaitForRcWorkers(Remote());
        Send(kCodes[(control & 0x7F) % sizeof kCodes], data + at + 2, length);
        at += 2 + length;
    }
    WaitForRcWorkers(Remote());
    FUZZ_CHECK(Remote().CommStopping.load() == 0);
    // On a thread of its own, as the server's stopper: libFuzzer's thread keeps its sleeps.
    std::thread(StopLinkQuickly).join();
    WaitForPrinterTests(Output());
    FUZZ_CHECK(!IsSerialThreadAlive());
    FUZZ_CHECK(Link().SerialPortInitialized.load() == 0);
    return 0;
}
