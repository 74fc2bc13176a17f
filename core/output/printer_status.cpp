/*
 * Keeps the host status byte in one atomic int and changes single bits of it without a lock. The
 * stored value is kUntouched until the first change, and until then reads fall back to the
 * program's initial status.
 */
#include "printer_status.h"

#include "common/program.h"
#include "output/output_state.h"

namespace {

int ByteOf(int stored) { return stored == PrinterStatus::kUntouched ? Program().initialHostStatus : stored; }

template <typename Change>
void Update(std::atomic<int>& hostStatus, Change change) {
    int current = hostStatus.load();
    int next;
    do {
        // Masking keeps each stored value within 0..255, so it never equals kUntouched again. The
        // compare-exchange retries if another thread wrote in between.
        next = change(ByteOf(current)) & 0xFF;
    } while (!hostStatus.compare_exchange_weak(current, next));
}

}  // namespace

std::uint8_t HostStatusByte(const OutputState& output) {
    return static_cast<std::uint8_t>(ByteOf(output.printerStatus.hostStatus.load()));
}

void SetHostStatusBits(OutputState& output, std::uint8_t bits) {
    Update(output.printerStatus.hostStatus, [bits](int base) { return base | bits; });
}

void ClearHostStatusBits(OutputState& output, std::uint8_t bits) {
    Update(output.printerStatus.hostStatus, [bits](int base) { return base & ~static_cast<int>(bits); });
}
