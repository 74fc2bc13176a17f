#pragma once
// The printer test: one short-lived thread that connects the configured ticket printer
// and publishes the answer in HostStatusByte, PrinterOnEthernetAlive and (desktop) the
// printer status line. One test thread at a time: a request while it runs is answered at
// once and makes it test once more when done, however many such requests come.

#include <condition_variable>
#include <mutex>

struct OutputState;

struct PrinterTests {
    std::mutex lock;
    std::condition_variable changed;  // a turn ended, or a test thread ended
    bool busy = false;                // a test holds its turn; guarded by lock
    int running = 0;                  // test threads started and not ended; guarded by lock
    bool again = false;               // asked for while one ran; guarded by lock
};

enum class ThreadIdLine { Write, Skip };

// Starts one PrinterTestThread. The remote-control start-link message and the service
// start write the thread's identifier into the log; the desktop start-up and settings do not.
void StartPrinterTest(OutputState& output, ThreadIdLine line = ThreadIdLine::Write);

// The thread body; returns 0.
int PrinterTestThread(OutputState& output);

// Tests started and not finished yet, so that an exit can wait for them.
int PrinterTestsRunning(OutputState& output);
// Waits until every test thread has ended: they use the host's state to the last. A test asked
// for again is not run any more.
void WaitForPrinterTests(OutputState& output);
