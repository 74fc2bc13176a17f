// The simulator program as integrators run it: command line, progress lines, exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config/log.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "output/recording_print_device.h"
#include "support/print_device_hook.h"
#include "requests/transaction.h"
#include "support/loopback_peers.h"
#include "support/simulated_pinpad.h"
#include "support/test_env.h"

using ::testing::HasSubstr;

// Each case runs the simulator program once with one command line and checks its exit code and a
// piece of its output. The rows show the pattern: 2 for an argument it cannot parse or combine, 1
// for a device or link it cannot set up, and 0 for help and version.
TEST(PinpadSimProgram, RefusesWhatItCannotUse) {
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        const char* said;
    };
    // Each said text is matched as a substring. Only the part of the message that names the fault
    // is fixed here, not the whole line.
    const Case cases[] = {
        {"unknown option", "--colour blue", 2, "unknown option --colour"},
        {"bad number", "--sales none", 2, "bad value for --sales: none"},
        {"bad amount to decline", "--decline-amounts 5,x", 2, "bad value for --decline-amounts: 5,x"},
        {"device and link together", "--device /dev/null --link /tmp/x", 2, "exclude each other"},
        {"device that does not exist", "--device /nonexistent/tty", 1, "open /nonexistent/tty"},
        {"link in a directory that does not exist", "--link /nonexistent/dir/COM1", 1, "symlink"},
        {"help", "--help", 0, "Exit codes:"},
        {"version", "--version", 0, "termbridge-pinpad-sim 1."},
    };
    for (const auto& c : cases) {
        // RunPinpadSimulator returns only after the program has ended. The case name is streamed
        // into each expectation, so a failing row names itself.
        const SimulatorRun run = RunPinpadSimulator(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_THAT(run.output, HasSubstr(c.said)) << c.name;
    }
}

TEST(PinpadSimProgram, ServesASaleAndSaysSo) {
    TempDataDir dir(ProgramKind::Service);
    // The 4 is the COM number: the simulator's link is expected at the ports path as COM4.
    SimulatorProgram simulator(dir, 4, 1);
    ASSERT_TRUE(simulator.Configured());
    const std::string& ports = simulator.PortsPath();
    // The log must open before the serial thread starts, because the thread writes its progress
    // there.
    ASSERT_EQ(OpenLog(), 0);
    RecordingPrintDevice printer;
    // The sale's ticket goes to this recording device. The hook is cleared again after the join,
    // before the printer goes out of scope.
    SetPrintDeviceForTests(&printer);
    FakePaymentHost paymentHost("OK");

    // Both waits are long so a busy machine does not end the sale early. --port points the
    // simulator at the fake payment host, which answers "OK".
    ASSERT_TRUE(simulator.Start("--sales 1 --wait-ms 20000 --host-wait-ms 20000 --port " +
                                std::to_string(paymentHost.port())));
    // The stop flag is cleared before the thread starts. A non-zero value left by an earlier test
    // would end the serial thread at its first check.
    SetStopRequest(Link(), 0);
    std::thread serial([] { SerialThread(Link()); });
    // The output shows this type in hex digits as 8860, with amount 990 and reference R-12 as
    // given.
    Requests().SetPendingTransaction(0x8860, 990, "", "R-12", false);

    // Finish waits for the simulator to exit. Only then is the serial thread asked to stop and
    // joined, so the host keeps serving for the whole sale.
    const SimulatorRun run = simulator.Finish();
    SetStopRequest(Link(), 1);
    serial.join();
    SetPrintDeviceForTests(nullptr);

    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The pty number changes from run to run, so only its prefix is checked.
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: line /dev/pts/"));
    EXPECT_THAT(run.output, HasSubstr(" linked at " + ports + "/COM4\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: announced allowed types 8810,8860\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: host status byte 50\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: sale 1: transaction 8860 amount 990 reference R-12\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: sale 1: sent 13 bytes, host answered 2 bytes\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: sale 1: approved\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: done: 1 sale(s) served\n"));
    EXPECT_FALSE(std::filesystem::exists(ports + "/COM4")) << "the link goes with the simulator";
}

// A cash register's test asks for a decline by the amount it sells, whatever the payment host says.
TEST(PinpadSimProgram, DeclinesTheAmountsItIsToldTo) {
    TempDataDir dir(ProgramKind::Service);
    SimulatorProgram simulator(dir, 4, 1);
    ASSERT_TRUE(simulator.Configured());
    ASSERT_EQ(OpenLog(), 0);
    RecordingPrintDevice printer;
    SetPrintDeviceForTests(&printer);
    FakePaymentHost paymentHost("OK");

    // 505 is in the decline list, so this sale is declined even though the payment host says OK.
    // The host is still asked, as the "answered 2 bytes" line shows.
    ASSERT_TRUE(simulator.Start("--sales 1 --decline-amounts 1,505 --wait-ms 20000 --host-wait-ms 20000 --port " +
                                std::to_string(paymentHost.port())));
    SetStopRequest(Link(), 0);
    std::thread serial([] { SerialThread(Link()); });
    Requests().SetPendingTransaction(0x8810, 505, "", "R-D", false);
    const SimulatorRun run = simulator.Finish();
    SetStopRequest(Link(), 1);
    serial.join();
    SetPrintDeviceForTests(nullptr);

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: sale 1: sent 13 bytes, host answered 2 bytes\n"));
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: sale 1: declined\n"));
    // The result block stored for the cash register must hold "05" as a C string at offset 18.
    // This test checks only that field.
    TransactionBlock result{};
    ASSERT_TRUE(Requests().TakeTransactionResult(result));
    EXPECT_STREQ(reinterpret_cast<const char*>(result.data()) + 18, "05");
}

TEST(PinpadSimProgram, GivesUpWhenNoTransactionComes) {
    TempDataDir dir(ProgramKind::Service);
    SimulatorProgram simulator(dir, 4, 0);
    ASSERT_TRUE(simulator.Configured());

    // No pending transaction is ever set. After the 500 ms --wait-ms the simulator gives up with
    // exit code 4.
    ASSERT_TRUE(simulator.Start("--wait-ms 500"));
    SetStopRequest(Link(), 0);
    std::thread serial([] { SerialThread(Link()); });
    const SimulatorRun run = simulator.Finish();
    SetStopRequest(Link(), 1);
    serial.join();
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: error: no transaction arrived\n"));
}

TEST(PinpadSimProgram, HostThatNeverOpensTheLineIsALinkFailure) {
    TempDataDir dir(ProgramKind::Service);
    // No serial thread runs in this test, so nothing opens the line behind COM9. After
    // --host-wait-ms 200 the first request, S, goes unanswered and the program exits with 3.
    const SimulatorRun run = RunPinpadSimulator("--link " + dir.File("COM9") + " --host-wait-ms 200");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_THAT(run.output, HasSubstr("pinpad-sim: error: request S: the host did not open the line\n"));
}
