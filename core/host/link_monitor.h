#pragma once
// The serial thread the host runs now, and how many of its serial threads still run at all
// (an abandoned one may still be blocked in a device call).

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct LinkMonitor {
    std::mutex lock;
    std::thread thread;                           // guarded by lock
    std::shared_ptr<std::atomic<bool>> finished;  // set once SerialThread has returned

    std::mutex runningLock;
    int running = 0;  // serial threads started and not yet returned; runningLock

    // StartMonitoring(true) could not bind the remote-control port.
    std::atomic<bool> remoteControlBindFailed{false};
};
