#pragma once
// Opening and closing a printer on a COM port or an FTDI device; used by PrinterConnect.

#include "config/host_config.h"
#include "devices/d2xx_device.h"
#include "devices/serial_port.h"

// 0 = open and set up, -1 = failed (the reason is in the log).
int ConnectComPrinter(CSerialPort& printer, const HostConfig& config);
int DisconnectComPrinter(CSerialPort& printer);
int ConnectD2xxPrinter(CD2xxDevice& printer, const HostConfig& config);
int DisconnectD2xxPrinter(CD2xxDevice& printer);
