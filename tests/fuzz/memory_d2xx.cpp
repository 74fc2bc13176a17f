/*
 * Stands in for the FTDI D2XX functions with one device in memory. Every open hands out the
 * address of a single static Device, so all handles name the same queue. The target fills the
 * queue with MemoryD2xxLoad, FT_Read takes bytes from its front, and FT_Write appends to a record
 * that MemoryD2xxWritten returns. All of these take the device mutex, because the serial thread
 * reads while the target thread loads. Configuration calls do nothing and report success.
 */
#include "memory_d2xx.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "devices/d2xx_api.h"

// Exported under C names with default visibility, so a host that loads this library dynamically
// finds the functions by symbol.
#define MEMORY_D2XX_API extern "C" __attribute__((visibility("default")))

namespace {

// The two statuses returned here: kOk for success, and kIoError for a read of an empty queue in
// Fail mode.
constexpr FT_STATUS kOk = 0;
constexpr FT_STATUS kIoError = 4;

struct Device {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::uint8_t> queued;
    std::vector<std::uint8_t> written;
    // Starts as Fail, so a read before any load fails at once.
    WhenDrained drained = WhenDrained::Fail;
};

Device& TheDevice() {
    static Device device;
    return device;
}

// The handle is the device's address; the functions below ignore the handle they are given and
// always use the one device.
FT_HANDLE TheHandle() { return &TheDevice(); }

}  // namespace

void MemoryD2xxLoad(std::vector<std::uint8_t> bytes, WhenDrained drained) {
    Device& device = TheDevice();
    std::lock_guard<std::mutex> guard(device.lock);
    // assign replaces the queue, so bytes still unread from the previous load are dropped.
    device.queued.assign(bytes.begin(), bytes.end());
    device.written.clear();
    device.drained = drained;
    // Wakes a reader in FT_Read's one-millisecond wait so it sees the new bytes at once.
    device.arrived.notify_all();
}

std::vector<std::uint8_t> MemoryD2xxWritten() {
    Device& device = TheDevice();
    std::lock_guard<std::mutex> guard(device.lock);
    // Returns a copy taken under the lock, so the caller never touches the vector while a writer
    // appends.
    return device.written;
}

MEMORY_D2XX_API FT_STATUS FT_Open(int, FT_HANDLE* handle) {
    *handle = TheHandle();
    return kOk;
}

MEMORY_D2XX_API FT_STATUS FT_OpenEx(void*, FtDword, FT_HANDLE* handle) {
    *handle = TheHandle();
    return kOk;
}

MEMORY_D2XX_API FT_STATUS FT_Close(FT_HANDLE) { return kOk; }

MEMORY_D2XX_API FT_STATUS FT_Read(FT_HANDLE, void* buffer, FtDword wanted, FtDword* got) {
    Device& device = TheDevice();
    std::unique_lock<std::mutex> guard(device.lock);
    *got = 0;
    // On an empty queue, Fail mode returns kIoError with *got at 0. Wait mode waits up to a
    // millisecond for a load, then returns kOk with whatever arrived, possibly no bytes.
    if (device.queued.empty()) {
        if (device.drained == WhenDrained::Fail) return kIoError;
        device.arrived.wait_for(guard, std::chrono::milliseconds(1));
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Takes at most wanted bytes: with 5 queued and wanted 3, *got is 3 and 2 remain for the next
    // read.
    while (*got < wanted && !device.queued.empty()) {
        out[(*got)++] = device.queued.front();
        device.queued.pop_front();
    }
    return kOk;
}

MEMORY_D2XX_API FT_STATUS FT_Write(FT_HANDLE, void* buffer, FtDword count, FtDword* written) {
    Device& device = TheDevice();
    std::lock_guard<std::mutex> guard(device.lock);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Appends every byte and always reports the full count as written; the record grows until the
    // next load clears it.
    device.written.insert(device.written.end(), bytes, bytes + count);
    *written = count;
    return kOk;
}

MEMORY_D2XX_API FT_STATUS FT_GetQueueStatus(FT_HANDLE, FtDword* count) {
    Device& device = TheDevice();
    std::lock_guard<std::mutex> guard(device.lock);
    *count = static_cast<FtDword>(device.queued.size());
    return kOk;
}

// Listing and line-setting calls change nothing and always succeed.
MEMORY_D2XX_API FT_STATUS FT_ListDevices(void*, void*, FtDword) { return kOk; }
MEMORY_D2XX_API FT_STATUS FT_SetBaudRate(FT_HANDLE, std::uint32_t) { return kOk; }
MEMORY_D2XX_API FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, std::uint8_t, std::uint8_t, std::uint8_t) { return kOk; }
MEMORY_D2XX_API FT_STATUS FT_ResetDevice(FT_HANDLE) { return kOk; }
MEMORY_D2XX_API FT_STATUS FT_Purge(FT_HANDLE, std::uint32_t) { return kOk; }
MEMORY_D2XX_API FT_STATUS FT_SetTimeouts(FT_HANDLE, std::uint32_t, std::uint32_t) { return kOk; }
