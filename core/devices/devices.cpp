/*
 * Each accessor returns, by reference, one member of the DeviceSet that
 * Installed<DeviceSet>::Get() gives.
 */
#include "devices.h"

#include "common/installed.h"

CSerialPort& PinpadSerialPort() { return Installed<DeviceSet>::Get().pinpadSerialPort; }
CD2xxDevice& PinpadD2xx() { return Installed<DeviceSet>::Get().pinpadD2xx; }
CSerialPort& PrinterSerialPort() { return Installed<DeviceSet>::Get().printerSerialPort; }
CD2xxDevice& PrinterD2xx() { return Installed<DeviceSet>::Get().printerD2xx; }
