/*
 * Runs one fixed sequence of calls on an open port and lets any CSerialException pass up. The
 * modem status and the errors from both ClearError calls are read and discarded, and the baud rate
 * is written twice, once through the state and once through the configuration.
 */
#include "serial_port_setup.h"

CommTimeouts SetUpSerialPort(CSerialPort& port, const SerialPortSetup& setup) {
    std::uint32_t modemStatus = 0;
    port.GetModemStatus(modemStatus);
    Dcb dcb;
    port.GetState(dcb);
    dcb.BaudRate = setup.baudRate;
    port.SetState(dcb);

    std::uint32_t errors = 0;
    port.ClearError(errors);
    port.SetBreak();
    port.ClearBreak();
    ComStat status;
    port.ClearError(errors, status);
    port.BytesWaiting();

    port.SetTimeouts(setup.timeouts);
    port.Setup(setup.queueSize, setup.queueSize);
    CommConfig config;
    port.GetConfig(config);
    config.dcb.BaudRate = setup.baudRate;
    port.SetConfig(config);

    CommTimeouts timeouts;
    port.GetTimeouts(timeouts);
    return timeouts;
}
