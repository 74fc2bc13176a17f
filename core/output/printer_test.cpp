/*
 * Runs the printer test on a detached thread and publishes whether the configured printer
 * answered. StartPrinterTest counts running threads under the lock. A request that comes while a
 * test runs only sets again, and RunTests repeats until again stays clear, so any number of such
 * requests cost one more run. Within a run, WaitForTurn and EndTurn hold busy, so no two runs
 * overlap, including one called directly through PrinterTestThread. WaitForPrinterTests drops a
 * pending repeat and blocks until running reaches zero.
 */
#include "printer_test.h"

#include <functional>
#include <system_error>
#include <thread>

#include "common/program.h"
#include "common/ui_hook.h"
#include "config/host_config.h"
#include "config/log.h"
#include "output/output_state.h"
#include "output/printer_channel.h"
#include "output/printer_status.h"

namespace {

// Checking and taking the turn is one step, so two tests never both find it free.
void WaitForTurn(PrinterTests& tests) {
    std::unique_lock<std::mutex> lock(tests.lock);
    // The predicate guards against spurious wake-ups. EndTurn's notify_all wakes every waiter, but
    // only one of them finds busy false under the lock.
    tests.changed.wait(lock, [&tests] { return !tests.busy; });
    tests.busy = true;
}

void EndTurn(PrinterTests& tests) {
    LogMessage("Printer test thread ending");
    std::lock_guard<std::mutex> guard(tests.lock);
    tests.busy = false;
    tests.changed.notify_all();
}

bool KindIs(std::int32_t kind, PrinterKind expected) { return kind == static_cast<std::int32_t>(expected); }

void PublishAvailable(OutputState& output) {
    output.printerStatus.PrinterOnEthernetAlive.store(1);
    SetHostStatusBits(output, kPrinterAvailableBit);
}

void PublishNotAvailable(OutputState& output) {
    output.printerStatus.PrinterOnEthernetAlive.store(0);
    ClearHostStatusBits(output, kPrinterAvailableBit);
}

// Connects the printer the configuration names and closes it again at once.
bool ConnectsAndCloses(OutputState& output) {
    const PrinterChannel channel = GetPrinterChannel();
    // On a negative result nothing is held, so nothing is closed. The disconnect's own result is
    // not checked.
    if (PrinterConnect(output, channel) < 0) return false;
    PrinterDisconnect(output, channel);
    return true;
}

void RunDesktopTest(OutputState& output) {
    WaitForTurn(output.printerTests);
    const std::int32_t kind = GetHostConfig().printerType;
    // A Windows default printer is never connected; it counts as available at once.
    if (KindIs(kind, PrinterKind::WindowsDefault)) {
        LogMessage("Printer AVAILABLE");
        Ui().SetPrinterStatus("Default Windows printer", kDarkGreen);
        PublishAvailable(output);
        EndTurn(output.printerTests);
        return;
    }
    // With no printer configured, the bit is cleared, and the connect attempt below still runs and
    // publishes its own answer.
    if (KindIs(kind, PrinterKind::None)) {
        Ui().SetPrinterStatus("No printer configured", kDarkRed);
        ClearHostStatusBits(output, kPrinterAvailableBit);
    }
    Ui().SetPrinterStatus("Testing printer...", kDarkRed);
    LogMessage("Printer test thread starting");
    if (ConnectsAndCloses(output)) {
        Ui().SetPrinterStatus("Printer available", kDarkGreen);
        LogMessage("Printer AVAILABLE");
        PublishAvailable(output);
    } else {
        output.printerStatus.PrinterOnEthernetAlive.store(0);
        Ui().SetPrinterStatus("Printer NOT available", kDarkRed);
        LogMessage("Printer NOT AVAILABLE");
        ClearHostStatusBits(output, kPrinterAvailableBit);
    }
    EndTurn(output.printerTests);
}

void RunServiceTest(OutputState& output) {
    WaitForTurn(output.printerTests);
    const std::int32_t kind = GetHostConfig().printerType;
    if (KindIs(kind, PrinterKind::WindowsDefault)) {
        PublishAvailable(output);
    } else if (KindIs(kind, PrinterKind::ExternalEcr)) {
        SetHostStatusBits(output, kExternalEcrBit);
        PublishAvailable(output);
    } else {
        // No printer clears both bits before testing, so an ECR bit set under an earlier
        // configuration is removed.
        if (KindIs(kind, PrinterKind::None)) ClearHostStatusBits(output, kPrinterAvailableBit | kExternalEcrBit);
        LogMessage("Printer test thread starting");
        const PrinterChannel channel = GetPrinterChannel();
        if (PrinterConnect(output, channel) < 0) {
            LogMessage("Printer NOT AVAILABLE");
            PublishNotAvailable(output);
        } else {
            PrinterDisconnect(output, channel);
            LogMessage("Printer AVAILABLE");
            PublishAvailable(output);
        }
    }
    EndTurn(output.printerTests);
}

}  // namespace

int PrinterTestThread(OutputState& output) {
    if (IsDesktopProgram()) {
        RunDesktopTest(output);
    } else {
        RunServiceTest(output);
    }
    return 0;
}

namespace {

// Runs the test, and again as long as one more was asked for meanwhile.
void RunTests(OutputState& output) {
    PrinterTests& tests = output.printerTests;
    for (;;) {
        // The test runs without the lock held, so new requests can set again while it runs.
        PrinterTestThread(output);
        std::lock_guard<std::mutex> guard(tests.lock);
        // running is lowered under the same lock that StartPrinterTest checks. A new request
        // therefore either sees running above 0 and sets again, which this loop then picks up, or
        // sees 0 and starts its own thread.
        if (!tests.again) {
            --tests.running;
            tests.changed.notify_all();
            return;
        }
        tests.again = false;
    }
}

}  // namespace

void StartPrinterTest(OutputState& output, ThreadIdLine line) {
    PrinterTests& tests = output.printerTests;
    {
        std::lock_guard<std::mutex> guard(tests.lock);
        if (tests.running > 0) {
            tests.again = true;
            LogMessage("Info: Printer test running, it tests once more when done");
            return;
        }
        ++tests.running;
    }
    try {
        // running was raised before the thread exists, so a WaitForPrinterTests call made now
        // already waits for this thread. The thread holds output by reference, so output must
        // outlive it.
        std::thread test([&output] { RunTests(output); });
        if (line == ThreadIdLine::Write) {
            // The id is hashed and cut to 32 bits for the log only. For example, a hash of
            // 0x1234ABCD5678 is logged as ABCD5678.
            LogMessage("Printer thread ID = %04X",
                       static_cast<unsigned>(std::hash<std::thread::id>{}(test.get_id()) & 0xFFFFFFFFu));
        }
        test.detach();
    } catch (const std::system_error&) {
        LogMessage("Error: Printer test thread not created");
        std::lock_guard<std::mutex> guard(tests.lock);
        --tests.running;
        tests.changed.notify_all();
    }
}

int PrinterTestsRunning(OutputState& output) {
    PrinterTests& tests = output.printerTests;
    std::lock_guard<std::mutex> guard(tests.lock);
    return tests.running;
}

void WaitForPrinterTests(OutputState& output) {
    PrinterTests& tests = output.printerTests;
    std::unique_lock<std::mutex> lock(tests.lock);
    // Clearing again makes a running loop stop after its current run instead of starting another.
    tests.again = false;
    tests.changed.wait(lock, [&tests] { return tests.running == 0; });
}
