#pragma once
// The state of the output layer, owned by the host: the printer's published availability, the
// last ticket, the relay's sockets, the network printer's socket, the printer tests, where
// print jobs go and the printer's two devices. Every output function that uses it is handed it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "devices/devices.h"
#include "output/last_ticket.h"
#include "output/print_device.h"
#include "output/printer_status.h"
#include "output/printer_test.h"
#include "output/remote_host.h"
#include "output/system_print_device.h"

class TransactionJournal;

struct OutputState {
    OutputState(DeviceSet& devices, TransactionJournal& transactionJournal)
        : printerSerialPort(devices.printerSerialPort), printerD2xx(devices.printerD2xx), journal(transactionJournal) {}

    PrinterStatus printerStatus;
    LastTicket lastTicket;
    RelaySockets relay;
    // Whether the relay and the printer test may connect to the IPv4 address (network order)
    // and port; set by the host before any connection is made.
    std::function<bool(std::uint32_t, std::uint16_t)> mayConnect = [](std::uint32_t, std::uint16_t) { return true; };
    // The connected network printer, -1 when there is none; used by the printer test only.
    std::atomic<int> printerSocket{-1};
    PrinterTests printerTests;
    // Makes the device of each print job; set before any job starts.
    std::function<std::unique_ptr<PrintDevice>()> makePrintDevice = MakeSystemPrintDevice;
    // The ticket printer's devices, owned by the host.
    CSerialPort& printerSerialPort;
    CD2xxDevice& printerD2xx;
    // Where each ticket is kept before it prints.
    TransactionJournal& journal;
};

