#pragma once
// An FTDI library whose one device lives in memory, for the targets that drive the serial
// thread: its reads take the bytes the target queued, its writes are kept for the oracle.
// Point TERMBRIDGE_D2XX_LIBRARY at MEMORY_D2XX_LIBRARY before the host loads the library; the
// target links the same library, so both see one device.

#include <cstdint>
#include <vector>

// What the device does once the queued bytes are read.
enum class WhenDrained {
    Fail,  // every read fails: the serial thread ends, as on a device pulled out
    Wait,  // a read gives no byte after a millisecond, as on a quiet line
};

// Replaces the bytes still queued and forgets what was written.
void MemoryD2xxLoad(std::vector<std::uint8_t> bytes, WhenDrained drained);
// Every byte the host wrote since the last load.
std::vector<std::uint8_t> MemoryD2xxWritten();
