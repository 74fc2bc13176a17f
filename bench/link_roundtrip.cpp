// The pinpad link's round trip, measured the same way on every platform: how long a request
// frame takes from the pinpad's first byte to our ACK beyond the mandated 150 ms pause.
// Two processes: the host's side runs the real COM port and transfer engine on COMn (Linux or
// Windows under Wine); the pinpad's side plays the pinpad on a pty (Linux) linked where that
// host looks for COMn, and keeps the clock, so both hosts are timed by the same code.
//
//   link_roundtrip host PORT ROUNDS      receive ROUNDS frames on COM<PORT>
//   link_roundtrip pinpad LINK ROUNDS    link a pty at LINK, send ROUNDS frames, print figures

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/serial_exception.h"
#include "host/host.h"
#include "host/host_parts.h"
#include "link/app_exit.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/stop_request.h"
#include "link/transfer_engine.h"
#include "link_round.h"
#include "pinpad_sim/pinpad_port.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerPause = std::chrono::milliseconds(150);
// Rounds before the measured ones: the first opens and page faults are no part of the link.
constexpr int kWarmUpRounds = 5;
// Wine takes a while to start a program; a host that has not opened its port by then is lost.
constexpr auto kHostStartLimit = std::chrono::seconds(60);
constexpr auto kAckLimit = std::chrono::milliseconds(5000);

const char kUsage[] =
    "usage: link_roundtrip host PORT ROUNDS | link_roundtrip pinpad LINK ROUNDS\n"
    "  host    the transfer engine receives the frames on COM<PORT>\n"
    "  pinpad  links a pty at LINK, sends the frames and prints median, p90 and p99\n"
    "  both sides run 5 warm-up rounds before the ROUNDS measured\n";

int RunHost(int port, int rounds) {
    Link().D2xxMode = 0;
    SetStopRequest(Link(), 0);
    try {
        PinpadSerialPort().Open(port, 115200, kNoParity, 8, kOneStopBit);
        PinpadSerialPort().SetTimeouts({0, 0, 40000, 0, 1000});
        std::vector<std::uint8_t> buffer(kPacketBufferSize);
        for (int round = 0; round < rounds + kWarmUpRounds; ++round) {
            const int received = RunSerialThreadBody([&] {
                return TransferPacket(Link(), kReceivePacket, buffer.data(), static_cast<int>(buffer.size()));
            });
            if (received != 3) {
                std::fprintf(stderr, "link_roundtrip: round %d received %d bytes, not a request\n", round, received);
                return 1;
            }
        }
        PinpadSerialPort().Close();
    } catch (const CSerialException& error) {
        char text[256];
        error.GetErrorText(text, sizeof text);
        std::fprintf(stderr, "link_roundtrip: COM%d: %s (%u)\n", port, text, error.Error());
        return 1;
    }
    return 0;
}

bool WaitForHost(PinpadPort& pinpad) {
    const auto limit = Clock::now() + kHostStartLimit;
    while (!pinpad.PeerPresent()) {
        if (Clock::now() >= limit) return false;
        // The port's hang-up is all there is to wait on.
        pinpad.ReadByte(std::chrono::milliseconds(20));
    }
    return true;
}

int RunPinpad(const std::string& link, int rounds) {
    std::string error;
    const std::unique_ptr<PinpadPort> pinpad = PinpadPort::CreatePty(link, error);
    if (!pinpad) {
        std::fprintf(stderr, "link_roundtrip: %s\n", error.c_str());
        return 1;
    }
    std::printf("pty %s linked at %s\n", pinpad->DevicePath().c_str(), link.c_str());
    std::fflush(stdout);
    if (!WaitForHost(*pinpad)) {
        std::fprintf(stderr, "link_roundtrip: no host opened %s\n", link.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> frame = RequestFrame();
    std::vector<double> beyondPauseUs;
    for (int round = 0; round < rounds + kWarmUpRounds; ++round) {
        const auto start = Clock::now();
        if (!pinpad->Write(frame.data(), frame.size())) {
            std::fprintf(stderr, "link_roundtrip: write failed in round %d\n", round);
            return 1;
        }
        const int answer = pinpad->ReadByte(kAckLimit);
        const auto elapsed = Clock::now() - start;
        if (answer != ACK) {
            std::fprintf(stderr, "link_roundtrip: round %d answered %d, not ACK\n", round, answer);
            return 1;
        }
        if (round >= kWarmUpRounds) {
            beyondPauseUs.push_back(std::chrono::duration<double, std::micro>(elapsed - kAnswerPause).count());
        }
    }
    std::printf("%d round trips, beyond the 150 ms pause: median %.0f us, p90 %.0f us, p99 %.0f us\n", rounds,
                Percentile(beyondPauseUs, 0.5), Percentile(beyondPauseUs, 0.9), Percentile(beyondPauseUs, 0.99));
    return 0;
}

bool ParseCount(const char* text, int low, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > 100000) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Host host;
    int rounds = 0;
    int port = 0;
    if (argc == 4 && ParseCount(argv[3], 1, rounds)) {
        const std::string role = argv[1];
        if (role == "host" && ParseCount(argv[2], 1, port)) return RunHost(port, rounds);
        if (role == "pinpad") return RunPinpad(argv[2], rounds);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
