#pragma once
// What every fuzz target shares: one host for the whole run, in a private data directory,
// with nothing that could reach a device or a network address beyond loopback.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builds the host once (service program, defaults in a fresh data directory, no log, the
// SMS gateway on a closed loopback port, no FTDI library, no COM port entries). Call from
// LLVMFuzzerInitialize.
void InitFuzzHost();

// The private data directory.
const std::string& FuzzDataDir();

// A loopback port that refuses every connection for as long as the run lasts: bound, never
// listening.
std::uint16_t RefusingLoopbackPort();

// A loopback port nothing listens on right now.
std::uint16_t UnusedLoopbackPort();

// The relay connects where the pinpad says: a 'C' request's payload is rewritten to name the
// refusing loopback port. A payload too short for the request is left as it is (refused).
void PointConnectAtRefusingPort(std::vector<std::uint8_t>& payload);

// Stops the run with a message when an oracle fails; libFuzzer keeps the input.
[[noreturn]] void FuzzFailure(const char* what);
#define FUZZ_CHECK(condition) \
    do {                       \
        if (!(condition)) FuzzFailure(#condition); \
    } while (0)
