/*
 * Opens the ticket printer on a COM port or on an FTDI D2XX device, closes it again, and answers 0
 * for success or -1 for failure, logging each step. A COM open reads the port's default
 * configuration, opens the port at 19200 baud with 8 data bits, no parity and one stop bit, then
 * applies the shared port set-up. A serial exception at any of these steps is caught, its text is
 * logged and the port is closed. A D2XX open closes the device object first, then opens by the
 * configured name and runs the five set-up steps.
 */
#include "printer_devices.h"

#include <string>

#include "common/fixed_field.h"
#include "config/host_config.h"
#include "config/log.h"
#include "devices/d2xx_device_setup.h"
#include "devices/serial_port_path.h"
#include "devices/serial_port_setup.h"
#include "devices/serial_port_shutdown.h"

namespace {

constexpr std::uint32_t kPrinterBaud = 19200;
constexpr std::uint32_t kPrinterQueueSize = 10000;
constexpr std::uint32_t kD2xxWaitMs = 10000;
// Reads wait up to 40 s, writes up to 1 s.
constexpr SerialPortSetup kPrinterPortSetup{kPrinterBaud, kPrinterQueueSize, {0, 0, 40000, 0, 1000}};
// The printer's set-up ends at the first step that fails.
constexpr D2xxDeviceSetup kPrinterD2xxSetup{
    kPrinterBaud, kD2xxWaitMs, true,
    {"Set Comm port Params ended with error %d", "Set Characteristics ended with error %d",
     "Reset device ended with error %d", "Purge device ended with error %d", "SetTimeouts ended with error %d"}};

// The exception's text is fetched into a 4096-byte local buffer, then logged with the port's path
// and number.
void LogSerialException(const CSerialException& error, int port) {
    char text[4096];
    error.GetErrorText(text, sizeof text);
    LogMessage("Error: Serial exception %s (COM%d): %s", SerialPortPath(port).c_str(), port, text);
}

}  // namespace

int ConnectComPrinter(CSerialPort& printer, const HostConfig& config) {
    const int port = config.printerComPrnPort;
    LogMessage("Trying to open COM port printer at %d", port);
    try {
        CommConfig defaults;
        CSerialPort::GetDefaultConfig(port, defaults);
        printer.Open(port, kPrinterBaud, kNoParity, 8, kOneStopBit);
        LogMessage("Printer COM port %d open", port);

        // Opening alone does not count as success, because the set-up can also throw and is caught
        // below.
        SetUpSerialPort(printer, kPrinterPortSetup);
        LogMessage("Port %d OPEN", port);
        return 0;
    } catch (const CSerialException& error) {
        LogMessage("Error opening printer COM port");
        LogSerialException(error, port);
        // A port we could not set up is not kept: it is exclusive while held.
        printer.Close();
        return -1;
    }
}

int DisconnectComPrinter(CSerialPort& printer) {
    // The port number is read from the current configuration, and only for the log line.
    const int port = GetHostConfig().printerComPrnPort;
    try {
        ShutDownSerialPort(printer);
        return 0;
    } catch (const CSerialException& error) {
        LogMessage("Error closing printer COM port");
        LogSerialException(error, port);
        // The port is closed on this path too, so a port whose shutdown threw is not left held.
        printer.Close();
        return -1;
    }
}

int ConnectD2xxPrinter(CD2xxDevice& printer, const HostConfig& config) {
    // The name is read from a fixed-size field, up to that field's full size.
    const std::string name = FieldText(config.printerD2xxDeviceName, sizeof config.printerD2xxDeviceName);
    LogMessage("Trying to open D2XX device %s", name.c_str());
    // Closing first lets a repeated connect reopen a device that an earlier connect left open.
    printer.Close();
    if (printer.OpenEx(name.c_str()) != FT_OK) {
        LogMessage("Error: open D2XX device %s FAILED", name.c_str());
        return -1;
    }
    LogMessage("Device %s open ok", name.c_str());
    // A failed set-up returns -1 with no further line logged here.
    if (!SetUpD2xxDevice(printer, kPrinterD2xxSetup)) return -1;
    LogMessage("open D2XX device %s", name.c_str());
    return 0;
}

int DisconnectD2xxPrinter(CD2xxDevice& printer) {
    printer.Close();
    return 0;
}
