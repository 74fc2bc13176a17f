#pragma once
// The state of the pinpad link, owned by the host: what the rest of the system sees of the link,
// the stop request, the serial-thread generations and the pinpad's two device adapters.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "devices/devices.h"
#include "link/pinpad_com_device.h"
#include "link/pinpad_d2xx_device.h"

// What the serial thread hands each received packet to; the same contract as ProcessPacket.
using PacketHandler = std::function<int(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
                                        std::size_t capacity, std::size_t& replyLength)>;

struct LinkState {
    explicit LinkState(DeviceSet& devices)
        : serialPort(devices.pinpadSerialPort),
          d2xx(devices.pinpadD2xx),
          comDevice(devices.pinpadSerialPort),
          d2xxDevice(devices.pinpadD2xx) {}

    // 0 = no pinpad port open, 1 = link serving, -1 = the FTDI device could not be opened.
    std::atomic<int> SerialPortInitialized{0};
    // Passes of the serial thread's main loop since the port was last opened.
    std::atomic<int> CommLoops{0};
    // When the last frame from the pinpad arrived, in steady-clock nanoseconds; 0 = none since
    // the port was opened. A link can be up without a pinpad talking on it.
    std::atomic<std::int64_t> lastFrameTime{0};
    // 0 = the pinpad is on its COM port, 1 = on its FTDI device.
    std::atomic<int> D2xxMode{0};
    // The configuration names no pinpad port (COM_PORT 0 and no D2XX_NAME): nothing to open.
    std::atomic<bool> noPinpadPort{false};

    // The pinpad's devices, opened by the serial thread; the adapters below read and write them.
    CSerialPort& serialPort;
    CD2xxDevice& d2xx;
    PinpadComDevice comDevice;
    PinpadD2xxDevice d2xxDevice;

    std::mutex stopRequestLock;
    int stopRequest = 0;  // guarded by stopRequestLock
    std::atomic<long> generation{0};

    // Given by the host before any serial thread starts: the link calls up through these only.
    PacketHandler handlePacket;
    std::function<void()> onSerialThreadStart;
    std::function<void()> onSerialThreadEnd;
};

// Marks a frame from the pinpad as just arrived; and how long ago the last one did (nothing
// when none has since the port was opened).
void RecordFrameArrival(LinkState& link);
std::optional<std::chrono::milliseconds> LastFrameAge(const LinkState& link);
