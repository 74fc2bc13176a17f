/*
 * Decides from the host configuration how the ticket printer is reached, and opens or closes that
 * connection. GetPrinterChannel reads the configuration again and maps the printer type and its
 * filled-in fields to a channel. PrinterConnect takes that channel, uses the configuration as last
 * read, and hands over to the Ethernet, COM or D2XX connection. PrinterDisconnect closes the same
 * channel. The Ethernet socket is kept in output.printerSocket between the two calls.
 */
#include "printer_channel.h"

#include "common/fixed_field.h"
#include "common/program.h"
#include "config/config_file.h"
#include "config/log.h"
#include "output/output_state.h"
#include "output/printer_devices.h"
#include "output/remote_host.h"

namespace {

// Nothing is ever received from the printer; the value only has to be a valid one.
constexpr std::uint8_t kPrinterReceiveTimeoutBcd = 0x10;

// A field counts as empty when its first character is the terminator, whatever follows it.
bool IsEmpty(const char* field) { return field[0] == '\0'; }

// A printer on the shop's network answers at once or is not there; a short wait keeps a stop
// from waiting long for a test.
constexpr std::chrono::milliseconds kPrinterConnectWait{3'000};

int ConnectEthernetPrinter(OutputState& output, const HostConfig& config) {
    RemoteHostRequest request{};
    CopyToField(request.hostName, sizeof request.hostName, FieldText(config.printerIp, sizeof config.printerIp - 1));
    // Port 9100 is split into 35 and 140, which the log shows as 238C.
    request.portHigh = static_cast<std::uint8_t>(config.printerPort / 256);
    request.portLow = static_cast<std::uint8_t>(config.printerPort % 256);
    request.timeoutBcd = kPrinterReceiveTimeoutBcd;
    LogMessage("Connecting Ethernet PRINTER at %s at %02X%02X", request.hostName, request.portHigh,
               request.portLow);
    const int handle = ConnectRemoteHostWithin(output, request, kPrinterConnectWait);
    if (handle < 0) {
        LogMessage("Error connecting the printer");
        // Set to -1 on failure, so output.printerSocket never keeps a handle from an earlier
        // connection.
        output.printerSocket.store(-1);
        return -1;
    }
    LogMessage("Printer connected OK");
    output.printerSocket.store(handle);
    return handle;
}

// Kinds for which there is nothing to connect: no printer, the default printer, and in
// the service the cash register's own printer.
bool HasNothingToConnect(std::int32_t kind) {
    // The check goes by the configured type, not by the channel the caller passes; in the desktop
    // program ExternalEcr passes it, and only the channel decides.
    return kind == static_cast<std::int32_t>(PrinterKind::None) ||
           kind == static_cast<std::int32_t>(PrinterKind::WindowsDefault) ||
           (!IsDesktopProgram() && kind == static_cast<std::int32_t>(PrinterKind::ExternalEcr));
}

}  // namespace

PrinterChannel GetPrinterChannel() {
    ReadConfiguration();
    const HostConfig config = GetHostConfig();
    switch (static_cast<PrinterKind>(config.printerType)) {
        case PrinterKind::ComPort:
            // A COM port number wins over a D2XX device name when both are set.
            if (config.printerComPrnPort > 0) {
                LogMessage("Printer CNF indicating COM PRINTER");
                return PrinterChannel::Com;
            }
            if (!IsEmpty(config.printerD2xxDeviceName)) {
                LogMessage("Printer CNF indicating D2XX PRINTER");
                return PrinterChannel::D2xx;
            }
            return PrinterChannel::None;
        case PrinterKind::Ethernet:
            if (!IsEmpty(config.printerIp)) {
                LogMessage("Printer CNF indicating ETHERNET PRINTER");
                return PrinterChannel::Ethernet;
            }
            return PrinterChannel::None;
        default:
            return PrinterChannel::None;
    }
}

int PrinterConnect(OutputState& output, PrinterChannel channel) {
    const HostConfig config = GetHostConfig();
    if (HasNothingToConnect(config.printerType)) return -1;
    switch (channel) {
        case PrinterChannel::Ethernet:
            return ConnectEthernetPrinter(output, config);
        case PrinterChannel::Com:
            return ConnectComPrinter(output.printerSerialPort, config);
        case PrinterChannel::D2xx:
            return ConnectD2xxPrinter(output.printerD2xx, config);
        case PrinterChannel::None:
            break;
    }
    return -1;
}

int PrinterDisconnect(OutputState& output, PrinterChannel channel) {
    switch (channel) {
        case PrinterChannel::Ethernet: {
            // exchange takes the socket and leaves -1 in one step, so a second disconnect never
            // gets the same handle again.
            const int result = DisconnectRemoteHost(output, output.printerSocket.exchange(-1));
            LogMessage("PrinterDisconnect returns %d", result);
            return result;
        }
        case PrinterChannel::Com:
            return DisconnectComPrinter(output.printerSerialPort);
        case PrinterChannel::D2xx:
            return DisconnectD2xxPrinter(output.printerD2xx);
        case PrinterChannel::None:
            break;
    }
    // A None channel has nothing to close and reports 0.
    return 0;
}
