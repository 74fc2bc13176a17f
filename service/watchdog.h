#pragma once
// The service's watchdog: every 5 seconds it starts a new serial thread when the pinpad link
// is down, unless a remote-control client holds the link stopped, and then reports the
// service's health to systemd, which restarts a service whose watchdog stopped reporting.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct LinkState;
struct RemoteState;

class Watchdog {
public:
    Watchdog(LinkState& link, RemoteState& remote) : link_(link), remote_(remote) {}
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts the watchdog thread unless one runs already, and logs which happened.
    void Start();
    // Clears TimerThreadRunning and waits for the watchdog to end (after a restart it is in the
    // middle of), so that no restart can come after the link has been stopped.
    void Stop();

private:
    LinkState& link_;
    RemoteState& remote_;

    // The thread procedure; returns 0.
    int WatchdogThread();
    // Waits out one check period; false when the watchdog was stopped meanwhile.
    bool WaitForNextCheck();

    // 1 while the watchdog runs; clearing it (under lock_) wakes the watchdog at once.
    std::atomic<int> TimerThreadRunning{0};
    std::mutex lock_;
    std::condition_variable wake_;
    std::mutex threadLock_;
    std::thread thread_;  // guarded by threadLock_
};
