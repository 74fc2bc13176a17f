#include "printer_test.h"

#include <functional>
#include <thread>

#include "common/program.h"
#include "common/ui_hook.h"
#include "config/host_config.h"
#include "config/log.h"
#include "output/output_state.h"
#include "output/printer_channel.h"
#include "output/printer_status.h"

namespace {

PrinterTests& Tests() { return Output().printerTests; }

// Checking and taking the turn is one step, so two tests never both find it free.
void WaitForTurn() {
    PrinterTests& tests = Tests();
    std::unique_lock<std::mutex> lock(tests.lock);
    tests.changed.wait(lock, [&tests] { return !tests.busy; });
    tests.busy = true;
}

void EndTurn() {
    LogMessage("Printer test thread ending");
    PrinterTests& tests = Tests();
    std::lock_guard<std::mutex> guard(tests.lock);
    tests.busy = false;
    tests.changed.notify_all();
}

bool KindIs(std::int32_t kind, PrinterKind expected) { return kind == static_cast<std::int32_t>(expected); }

void PublishAvailable() {
    Output().printerStatus.PrinterOnEthernetAlive.store(1);
    SetHostStatusBits(kPrinterAvailableBit);
}

void PublishNotAvailable() {
    Output().printerStatus.PrinterOnEthernetAlive.store(0);
    ClearHostStatusBits(kPrinterAvailableBit);
}

// Connects the printer the configuration names and closes it again at once.
bool ConnectsAndCloses() {
    const PrinterChannel channel = GetPrinterChannel();
    if (PrinterConnect(channel) < 0) return false;
    PrinterDisconnect(channel);
    return true;
}

void RunDesktopTest() {
    WaitForTurn();
    const std::int32_t kind = GetHostConfig().printerType;
    if (KindIs(kind, PrinterKind::WindowsDefault)) {
        LogMessage("Printer AVAILABLE");
        Ui().SetPrinterStatus("Default Windows printer", kDarkGreen);
        PublishAvailable();
        EndTurn();
        return;
    }
    if (KindIs(kind, PrinterKind::None)) {
        Ui().SetPrinterStatus("No printer configured", kDarkRed);
        ClearHostStatusBits(kPrinterAvailableBit);
    }
    Ui().SetPrinterStatus("Testing printer...", kDarkRed);
    LogMessage("Printer test thread starting");
    if (ConnectsAndCloses()) {
        Ui().SetPrinterStatus("Printer available", kDarkGreen);
        LogMessage("Printer AVAILABLE");
        PublishAvailable();
    } else {
        Output().printerStatus.PrinterOnEthernetAlive.store(0);
        Ui().SetPrinterStatus("Printer NOT available", kDarkRed);
        LogMessage("Printer NOT AVAILABLE");
        ClearHostStatusBits(kPrinterAvailableBit);
    }
    EndTurn();
}

void RunServiceTest() {
    WaitForTurn();
    const std::int32_t kind = GetHostConfig().printerType;
    if (KindIs(kind, PrinterKind::WindowsDefault)) {
        PublishAvailable();
    } else if (KindIs(kind, PrinterKind::ExternalEcr)) {
        SetHostStatusBits(kExternalEcrBit);
        PublishAvailable();
    } else {
        if (KindIs(kind, PrinterKind::None)) ClearHostStatusBits(kPrinterAvailableBit | kExternalEcrBit);
        LogMessage("Printer test thread starting");
        const PrinterChannel channel = GetPrinterChannel();
        if (PrinterConnect(channel) < 0) {
            LogMessage("Printer NOT AVAILABLE");
            PublishNotAvailable();
        } else {
            PrinterDisconnect(channel);
            LogMessage("Printer AVAILABLE");
            PublishAvailable();
        }
    }
    EndTurn();
}

}  // namespace

int PrinterTestThread() {
    if (IsDesktopProgram()) {
        RunDesktopTest();
    } else {
        RunServiceTest();
    }
    return 0;
}

void StartPrinterTest(ThreadIdLine line) {
    PrinterTests& tests = Tests();
    {
        std::lock_guard<std::mutex> guard(tests.lock);
        ++tests.running;
    }
    std::thread test([&tests] {
        PrinterTestThread();
        std::lock_guard<std::mutex> guard(tests.lock);
        --tests.running;
        tests.changed.notify_all();
    });
    if (line == ThreadIdLine::Write) {
        LogMessage("Printer thread ID = %04X",
                   static_cast<unsigned>(std::hash<std::thread::id>{}(test.get_id()) & 0xFFFFFFFFu));
    }
    test.detach();
}

int PrinterTestsRunning() {
    PrinterTests& tests = Tests();
    std::lock_guard<std::mutex> guard(tests.lock);
    return tests.running;
}

void WaitForPrinterTests() {
    PrinterTests& tests = Tests();
    std::unique_lock<std::mutex> lock(tests.lock);
    tests.changed.wait(lock, [&tests] { return tests.running == 0; });
}
