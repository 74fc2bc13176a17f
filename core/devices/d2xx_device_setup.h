#pragma once
#include <cstdint>

#include "devices/d2xx_device.h"

// The log line of each set-up step that fails, a printf format taking the FTDI status.
struct D2xxSetupTexts {
    const char* setBaudRate;
    const char* setCharacteristics;
    const char* resetDevice;
    const char* purge;
    const char* setTimeouts;
};

// What the pinpad and the ticket printer each set on an FTDI device they have just opened.
struct D2xxDeviceSetup {
    std::uint32_t baudRate;  // always 8 data bits, 1 stop bit, no parity
    std::uint32_t timeoutMs;  // reads and writes alike
    bool stopAtFailure;       // false: log a failed step and go on with the next
    D2xxSetupTexts texts;
};

// The set-up after OpenEx, the same for pinpad and ticket printer: baud rate, characteristics,
// reset, purge of the input, reset again, time-outs, then a pause for the device to settle.
// Each failed step is logged with its text. true when every step went well; a set-up that
// stops at a failure returns false at once, without the pause.
bool SetUpD2xxDevice(CD2xxDevice& device, const D2xxDeviceSetup& setup);
