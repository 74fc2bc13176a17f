#include "monitoring.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_log_id.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "host/link_monitor.h"
#include "link/link_state.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "requests/transaction_recovery.h"

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(1001);
constexpr int kWaitStepMs = 1001;
constexpr int kForcedEndAfterMs = 6000;
constexpr auto kPauseAfterForcedEnd = std::chrono::milliseconds(100);

LinkMonitor& Record() { return Running().monitor; }

// Makes room for a new thread. One that has ended is joined; one still running is let go,
// since callers start a new thread only when they see the link down.
void RetireRecordedThread(LinkMonitor& record) {
    if (!record.thread.joinable()) return;
    if (record.finished->load()) {
        record.thread.join();
    } else {
        record.thread.detach();
    }
}

// The port of a thread given up on is released at once, as a stop that worked would release
// it: the pinpad sees the line go down and repeats what went unanswered, and the next thread
// finds the port free. The thread blocks outside any device call (those end within their
// time-outs and are followed by a stop check) and touches the port no more.
void ReleasePinpadPort() {
    LinkState& link = Link();
    if (link.D2xxMode.load() == 1) {
        link.d2xx.Close();
    } else {
        link.serialPort.Close();
    }
}

// POSIX cannot kill a thread: the stuck one is abandoned, sees a stop request at every
// check from now on and touches nothing shared. It holds none of our locks while it blocks.
void EndSerialThreadByForce() {
    std::lock_guard<std::mutex> guard(Record().lock);
    AbandonSerialThread(Link());
    ReleasePinpadPort();
    if (Record().thread.joinable()) Record().thread.detach();
}

void CountSerialThread(LinkMonitor& monitor, int change) {
    std::lock_guard<std::mutex> guard(monitor.runningLock);
    monitor.running += change;
}

// A thread that has ended on its own is joined at once instead of at the next start.
void JoinEndedSerialThread() {
    std::lock_guard<std::mutex> guard(Record().lock);
    if (Record().thread.joinable() && Record().finished->load()) Record().thread.join();
}

}  // namespace

int StartSerialThread() {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> guard(Record().lock);
    RetireRecordedThread(Record());
    LinkMonitor& monitor = Record();
    LinkState& link = Link();
    CountSerialThread(monitor, +1);
    try {
        Record().thread = std::thread([finished, &monitor, &link] {
            SerialThread(link);
            finished->store(true);
            CountSerialThread(monitor, -1);
        });
    } catch (const std::system_error&) {
        CountSerialThread(monitor, -1);
        LogMessage("Error: Thread not started!");
        return 0;
    }
    Record().finished = std::move(finished);
    LogMessage("Serial thread started, id = %04X", ThreadLogId(Record().thread.get_id()));
    return 1;
}

bool RemoteControlBindFailed() { return Record().remoteControlBindFailed.load(); }

bool IsSerialThreadAlive() {
    std::lock_guard<std::mutex> guard(Record().lock);
    return Record().thread.joinable() && !Record().finished->load();
}

int StartMonitoring(bool startRemoteControl) {
    LogMessage("StartMonitoring");
    SetStopRequest(Link(), 0);
    if (startRemoteControl) {
        const int result = InitRcServer(Remote());
        if (result != 0) {
            LogMessage("Error: Initializing Remote Control Thread failed, error code = %d", result);
            Record().remoteControlBindFailed.store(true);
            return 0;
        }
        Record().remoteControlBindFailed.store(false);
        // Only the instance that holds the port owns the journal; no message is served before
        // the recovered result is back in place.
        RecoverTransactions(Journal(), Requests(), Output());
        LogMessage("Remote control proces intialized");
        StartRcServer(Remote());
        LogMessage("Remote control proces RUNNING OK");
    }
    return StartSerialThread();
}

int StopMonitoring() {
    SetStopRequest(Link(), 1);
    std::this_thread::sleep_for(kWaitStep);
    LogMessage("StopMonitoring");
    int waited = 0;
    LinkState& link = Link();
    while (link.SerialPortInitialized.load() == 1) {
        std::this_thread::sleep_for(kWaitStep);
        LogMessage("Waiting for closing the serial thread(%d)", link.SerialPortInitialized.load());
        waited += kWaitStepMs;
        if (waited > kForcedEndAfterMs) {
            LogMessage("Error: Serial thread is stuck!");
            EndSerialThreadByForce();
            LogMessage("Setting SerialPortInitialized to 0");
            link.SerialPortInitialized.store(0);
            LogMessage("SerialPortInitialized after = %d", 0);
            std::this_thread::sleep_for(kPauseAfterForcedEnd);
            break;
        }
    }
    LogMessage("Serial thread terminated(%d)", link.SerialPortInitialized.load());
    JoinEndedSerialThread();
    return 1;
}
