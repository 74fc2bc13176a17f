#pragma once
#include <cstdint>

#include "devices/serial_port.h"

// What the pinpad and the ticket printer each set on a COM port they have just opened.
struct SerialPortSetup {
    std::uint32_t baudRate;
    std::uint32_t queueSize;  // input and output alike
    CommTimeouts timeouts;
};

// The set-up after Open, the same for pinpad and ticket printer: read the modem lines, put the
// baud rate into the line state, clear errors around a short break, then set time-outs, queues
// and configuration. Returns the time-outs the port reports afterwards. A failing step throws
// CSerialException and leaves the port open.
CommTimeouts SetUpSerialPort(CSerialPort& port, const SerialPortSetup& setup);
