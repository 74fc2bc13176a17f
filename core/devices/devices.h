#pragma once
// The device objects of the pinpad and of the ticket printer: one COM port and one FTDI device
// each, owned by the host for its whole run. Each is used by one thread at a time.

#include "devices/d2xx_device.h"
#include "devices/serial_port.h"

struct DeviceSet {
    CSerialPort pinpadSerialPort;
    CD2xxDevice pinpadD2xx;
    CSerialPort printerSerialPort;
    CD2xxDevice printerD2xx;
};
