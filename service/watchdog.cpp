#include "watchdog.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_log_id.h"
#include "config/config_file.h"
#include "config/log.h"
#include "link/link_state.h"
#include "health_notice.h"
#include "host/health.h"
#include "host/monitoring.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "remote/remote_state.h"

namespace {

constexpr auto kCheckPeriod = std::chrono::milliseconds(5000);

// Only the serial half of StartMonitoring: the remote-control server is left alone.
void RestartLink(LinkState& link) {
    LogMessage("Trying to restart the device");
    LogMessage("StartMonitoring");
    SetStopRequest(link, 0);
    StartSerialThread();
}

void CheckLink(LinkState& link, RemoteState& remote, bool& bindFailureLogged) {
    LogDetail("Timer Thread wake up occured");
    if (link.SerialPortInitialized.load() == 1) {
        LogDetail("Serial port working, no need to restart process\n");
    } else if (remote.InsideConfigDialog.load() != 0) {
        LogDetail("Serial port k.o., but inside the config dialog, so no restarting");
    } else if (RemoteControlBindFailed()) {
        // The instance that holds the remote-control port owns the pinpad too.
        if (!bindFailureLogged) {
            LogMessage("Info: remote control port taken by another instance, the pinpad link is not restarted");
            bindFailureLogged = true;
        }
    } else {
        ReadConfiguration();  // the serial thread takes COM_PORT from what was read
        // With no port named there is nothing to open: said once, not every 5 seconds.
        if (PinpadPortNamed(link)) RestartLink(link);
    }
}

}  // namespace

bool Watchdog::WaitForNextCheck() {
    std::unique_lock<std::mutex> lock(lock_);
    return !wake_.wait_for(lock, kCheckPeriod, [this] { return TimerThreadRunning.load() == 0; });
}

int Watchdog::WatchdogThread() {
    bool bindFailureLogged = false;
    while (WaitForNextCheck()) {
        ReopenLogIfMoved();  // a rotation without the service manager sends no SIGHUP
        CheckLink(link_, remote_, bindFailureLogged);
        ReportHealth(HealthSummary());
    }
    LogMessage("Closing the Timer Thread");
    return 0;
}

void Watchdog::Start() {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (TimerThreadRunning.load() > 0) {
        LogMessage("Info: No need to start the timer thread, it is running");
        return;
    }
    if (thread_.joinable()) thread_.join();  // ended after an earlier stop
    // Set before the thread runs, so that a stop right behind the start cannot be undone by it.
    TimerThreadRunning.store(1);
    try {
        thread_ = std::thread(&Watchdog::WatchdogThread, this);
    } catch (const std::system_error&) {
        TimerThreadRunning.store(0);
        LogMessage("Error: Timer Thread not started!");
        return;
    }
    LogMessage("Timer thread started, id = %04X", ThreadLogId(thread_.get_id()));
}

void Watchdog::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        TimerThreadRunning.store(0);
    }
    wake_.notify_all();
    std::lock_guard<std::mutex> guard(threadLock_);
    if (thread_.joinable()) thread_.join();
}
