#include "serial_thread.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/fixed_field.h"
#include "common/program.h"
#include "common/ui_hook.h"
#include "config/config_file.h"
#include "config/log.h"
#include "devices/d2xx_device_setup.h"
#include "devices/serial_port_path.h"
#include "devices/serial_port_setup.h"
#include "link/app_exit.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/pinpad_device.h"
#include "link/serial_generation.h"
#include "link/stop_request.h"
#include "link/transfer_engine.h"

namespace {

// Fixed line settings of the pinpad link; only the port and the FTDI name come from the file.
struct LineSettings {
    int port;
    std::uint32_t baudRate;
    char parity;
    std::uint8_t dataBits;
    std::uint8_t stopBits;
    std::string d2xxName;
};

constexpr std::uint32_t kBaudRate = 115200;
constexpr std::uint32_t kQueueSize = 10000;
constexpr std::uint32_t kFtdiTimeoutMs = 10000;
// Reads wait up to 40 s, writes up to 1 s.
constexpr SerialPortSetup kPinpadPortSetup{kBaudRate, kQueueSize, {0, 0, 40000, 0, 1000}};
constexpr auto kStopPause = std::chrono::milliseconds(50);

LineSettings ReadLineSettings() {
    const HostConfig config = GetHostConfig();
    return LineSettings{config.comPort, kBaudRate, 'N', 8, 1,
                        FieldText(config.d2xxName, sizeof config.d2xxName)};
}

std::string LineSettingsText(const LineSettings& line) {
    char text[160];
    std::snprintf(text, sizeof text, "Serial thread: portC=%d, uiBaudC=%d, cParity=%c, databitsC=%d, stopbits=%d",
                  line.port, static_cast<int>(line.baudRate), line.parity, line.dataBits, line.stopBits);
    return text;
}

std::uint8_t StopBitCode(std::uint8_t stopBits) { return stopBits == 2 ? kTwoStopBits : kOneStopBit; }

std::uint8_t ParityCode(char parity) {
    if (parity == 'E' || parity == 'e') return kEvenParity;
    if (parity == 'O' || parity == 'o') return kOddParity;
    return kNoParity;
}

// A thread given up on leaves the link's state to the thread that replaced it.
void MarkLinkState(LinkState& link, int state) {
    if (!IsAbandonedSerialThread()) link.SerialPortInitialized = state;
}

// A failed step of the pinpad's set-up is logged and the next one runs.
constexpr D2xxDeviceSetup kPinpadD2xxSetup{
    kBaudRate, kFtdiTimeoutMs, false,
    {"Serial thread: Set Comm port Params ended with error %d", "Serial thread: Set Characteristics ended with error %d",
     "Serial thread: Reset device ended with error %d", "Serial thread: Purge device ended with error %d",
     "SetTimeouts ended with error %d"}};

// false: the device did not open and the thread ends at once.
bool OpenFtdiPinpad(LinkState& link, const LineSettings& line) {
    CD2xxDevice& device = link.d2xx;
    device.Close();  // a handle an earlier thread may have left open
    if (device.OpenEx(line.d2xxName.c_str()) != FT_OK) {
        LogMessage("Serial thread: Error: opening port %s failed", line.d2xxName.c_str());
        MarkLinkState(link, -1);
        return false;
    }
    MarkLinkState(link, 1);
    LogMessage("Serial thread: Device %s open ok", line.d2xxName.c_str());
    SetUpD2xxDevice(device, kPinpadD2xxSetup);
    LogMessage("Serial thread: Device %s open ok", line.d2xxName.c_str());
    return true;
}

void OpenComPinpad(LinkState& link, const LineSettings& line) {
    LogMessage("%s", LineSettingsText(line).c_str());
    const std::uint8_t stopBits = StopBitCode(line.stopBits);
    const std::uint8_t parity = ParityCode(line.parity);
    MarkLinkState(link, 0);
    LogMessage("Port number = %d", line.port);
    CSerialPort& port = link.serialPort;
    port.Open(line.port, line.baudRate, parity, line.dataBits, stopBits);
    LogMessage("SerialThread after opening port");
    MarkLinkState(link, 1);

    const CommTimeouts timeouts = SetUpSerialPort(port, kPinpadPortSetup);
    // The line ends are the format's own: the log keeps them as line ends.
    LogMessage("Read interval = %d\nRead Total Timeout constant = %d\nReadTotalTimeoutMultiplier = %d\n"
               "WriteTotalTimeoutConstant=%d\nWriteTotalTimeoutMultiplier=%d",
               static_cast<int>(timeouts.ReadIntervalTimeout), static_cast<int>(timeouts.ReadTotalTimeoutConstant),
               static_cast<int>(timeouts.ReadTotalTimeoutMultiplier),
               static_cast<int>(timeouts.WriteTotalTimeoutConstant),
               static_cast<int>(timeouts.WriteTotalTimeoutMultiplier));
}

// The desktop's Configuration button is off while a request is being handled.
void EnableConfigurationButton(LinkState& link, bool enable) {
    if (IsDesktopProgram() && IsStopRequested(link) == 0) Ui().EnableConfigurationButton(enable);
}

void ServePinpad(LinkState& link) {
    std::array<std::uint8_t, kPacketBufferSize> request;
    std::array<std::uint8_t, kPacketBufferSize> reply;
    link.CommLoops = 0;
    link.lastFrameTime = 0;
    for (;;) {
        LogDetail("Looping %d", ++link.CommLoops);
        if (IsStopRequested(link) != 0) {
            LogMessage("EXIT main THREAD 2");
            return;
        }
        request.fill(0);
        const int received = TransferPacket(link, kReceivePacket, request.data(), static_cast<int>(request.size()));
        if (received > 0 && !IsAbandonedSerialThread()) RecordFrameArrival(link);
        if (IsStopRequested(link) != 0) {
            LogMessage("EXIT main THREAD 2");
            std::this_thread::sleep_for(kStopPause);
            return;
        }
        if (received <= 0) continue;

        EnableConfigurationButton(link, false);
        std::size_t replyLength = 0;
        if (link.handlePacket(request.data(), static_cast<std::size_t>(received), reply.data(), reply.size(),
                          replyLength) != 0) {
            EnableConfigurationButton(link, true);
            LogMessage("Processing packet failed, no reply sending");
            continue;
        }
        if (IsStopRequested(link) != 0) {
            LogMessage("EXIT main THREAD 4");
            return;
        }
        TransferPacket(link, kSendPacket, reply.data(), static_cast<int>(replyLength));
        if (IsStopRequested(link) != 0) {
            LogMessage("EXIT main THREAD 5");
            return;
        }
        EnableConfigurationButton(link, true);
    }
}

// "/dev/ttyUSB0 (COM3)" or the FTDI device's description.
std::string PinpadDeviceText(const LineSettings& line) {
    if (!line.d2xxName.empty()) return "FTDI device " + line.d2xxName;
    return SerialPortPath(line.port) + " (COM" + std::to_string(line.port) + ")";
}

// 0 after the loop ended or a serial exception; 1 when the FTDI device did not open.
int OpenAndServe(LinkState& link, const LineSettings& line) {
    try {
        if (link.D2xxMode == 0) {
            CommConfig defaults;
            CSerialPort::GetDefaultConfig(line.port, defaults);  // a missing port throws here
        }
        LogMessage("SerialThread before opening port");
        if (link.D2xxMode == 1) {
            if (!OpenFtdiPinpad(link, line)) return 1;
        } else {
            OpenComPinpad(link, line);
        }
        ServePinpad(link);
        // The thread that replaced a given-up one owns the port now.
        if (!IsAbandonedSerialThread()) ClosePinpadPort(link);
    } catch (const CSerialException& error) {
        char text[4096];
        error.GetErrorText(text, sizeof text);
        // The administrator needs to know which device failed, not only how.
        LogMessage("Error: Serial exception %s: %s", PinpadDeviceText(line).c_str(), text);
    }
    return 0;
}

int SerialThreadBody(LinkState& link) {
    ApplyStartupConfiguration();
    MarkLinkState(link, 0);
    if (link.onSerialThreadStart) link.onSerialThreadStart();
    link.D2xxMode = 0;
    const LineSettings line = ReadLineSettings();
    if (!PinpadPortNamed(link)) return 0;
    if (!line.d2xxName.empty()) link.D2xxMode = 1;

    LogMessage("SerialThread started running");
    LogDetail("%s", LineSettingsText(line).c_str());
    LogMessage(link.D2xxMode == 1 ? "D2XXMode Selected" : "Real / Virtual COM Mode Selected");

    if (OpenAndServe(link, line) != 0) return 0;  // FTDI open failed: no further line
    MarkLinkState(link, 0);
    LogMessage("Exiting the SERIAL THREAD 2");
    return 0;
}

}  // namespace

bool PinpadPortNamed(LinkState& link) {
    const LineSettings line = ReadLineSettings();
    const bool none = line.port == 0 && line.d2xxName.empty();
    if (none && !link.noPinpadPort.exchange(true)) {
        LogMessage("Info: no pinpad port configured (COM_PORT 0, no D2XX_NAME); the link starts once one is set");
    } else if (!none) {
        link.noPinpadPort.store(false);
    }
    return !none;
}

int SerialThread(LinkState& link) {
    EnterSerialGeneration(link);
    const int result = RunSerialThreadBody([&link] { return SerialThreadBody(link); });
    if (link.onSerialThreadEnd && !IsAbandonedSerialThread()) link.onSerialThreadEnd();
    return result;
}
