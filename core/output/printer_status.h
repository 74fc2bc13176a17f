#pragma once
// The ticket printer's availability as the pinpad and the cash register see it.

#include <atomic>
#include <cstdint>

struct OutputState;

// Bits of HostStatusByte that this host changes; the others keep the program's initial value.
inline constexpr std::uint8_t kPrinterAvailableBit = 0x80;
inline constexpr std::uint8_t kExternalEcrBit = 0x04;

// Written by the printer test; read by the serial thread and the remote-control clients.
struct PrinterStatus {
    // -1 not tested yet, 1 available, 0 not available.
    std::atomic<int> PrinterOnEthernetAlive{-1};
    // HostStatusByte, or kUntouched until its first change: it then starts from the value of
    // the program kind that main() chose, not the one set when the host was built.
    static constexpr int kUntouched = -1;
    std::atomic<int> hostStatus{kUntouched};
};

// Sent in the Reset reply. Starts at Program().initialHostStatus.
std::uint8_t HostStatusByte(const OutputState& output);
void SetHostStatusBits(OutputState& output, std::uint8_t bits);
void ClearHostStatusBits(OutputState& output, std::uint8_t bits);
