#include "printer_status.h"

#include "common/program.h"
#include "output/output_state.h"

namespace {

int ByteOf(int stored) { return stored == PrinterStatus::kUntouched ? Program().initialHostStatus : stored; }

template <typename Change>
void Update(Change change) {
    std::atomic<int>& hostStatus = Output().printerStatus.hostStatus;
    int current = hostStatus.load();
    int next;
    do {
        next = change(ByteOf(current)) & 0xFF;
    } while (!hostStatus.compare_exchange_weak(current, next));
}

}  // namespace

std::uint8_t HostStatusByte() { return static_cast<std::uint8_t>(ByteOf(Output().printerStatus.hostStatus.load())); }

void SetHostStatusBits(std::uint8_t bits) {
    Update([bits](int base) { return base | bits; });
}

void ClearHostStatusBits(std::uint8_t bits) {
    Update([bits](int base) { return base & ~static_cast<int>(bits); });
}
