// Bytes from the pinpad's line through the frame receiver, each whole frame checked with
// VerifyPacket. Oracle: a received packet, framed again and received again, is the same.

#include <cstring>
#include <vector>

#include "fuzz_host.h"
#include "link/frame.h"
#include "link/frame_receiver.h"

namespace {

// Packets of the received size only; the receiver stops at its capacity.
constexpr std::size_t kCapacity = kPacketBufferSize;

void CheckReframed(const std::uint8_t* packet, std::size_t length) {
    if (EncodedFrameLength(packet, length) > kFrameWorkAreaSize) return;
    // Kept across inputs: a fresh 16 kB buffer per input costs more than the receiver.
    static std::vector<std::uint8_t> frame(kFrameWorkAreaSize);
    static std::vector<std::uint8_t> again(kCapacity);
    const std::size_t frameLength = EncodeFrame(packet, length, frame.data());
    FUZZ_CHECK(frameLength == EncodedFrameLength(packet, length));
    FrameReceiver receiver(again.data(), again.size());
    FrameStep step;
    for (std::size_t i = 0; i < frameLength; ++i) {
        step = receiver.Feed(frame[i]);
        FUZZ_CHECK(step.event == FrameEvent::None || i + 1 == frameLength);
    }
    FUZZ_CHECK(step.event == FrameEvent::FrameEnded);
    FUZZ_CHECK(step.length == length);
    FUZZ_CHECK(std::memcmp(again.data(), packet, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> buffer(kCapacity);
    FrameReceiver receiver(buffer.data(), buffer.size());
    for (std::size_t i = 0; i < size; ++i) {
        const FrameStep step = receiver.Feed(data[i]);
        if (step.event != FrameEvent::FrameEnded) continue;
        FUZZ_CHECK(step.length <= kCapacity);
        const int verdict = VerifyPacket(buffer.data(), step.length);
        FUZZ_CHECK(verdict == 0 || verdict == -1 || verdict == -2);
        if (verdict == 0) FUZZ_CHECK(IsKnownPacketType(buffer[0]));
        CheckReframed(buffer.data(), step.length);
    }
    return 0;
}
