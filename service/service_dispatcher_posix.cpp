#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "service_dispatcher.h"

namespace {

bool HasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// systemd hands a notify socket to Type=notify units and an invocation id to every unit.
bool StartedByServiceManager() { return HasEnvironment("NOTIFY_SOCKET") || HasEnvironment("INVOCATION_ID"); }

// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Every signal that would end the process arrives as a read, never in a handler: SIGTERM
// (systemd's stop), SIGINT (Ctrl+C) and SIGQUIT stop the service, SIGHUP re-reads its settings,
// SIGUSR1 logs its state, the rest are taken and dropped. They are blocked before any thread of
// the service exists, so every thread inherits the mask and none is ended by them. Only SIGKILL
// (and a fault of the program itself) ends it without its stop sequence.
class ControlSignals {
public:
    ControlSignals() {
        sigemptyset(&set_);
        for (int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                           SIGPWR, SIGSTKFLT, SIGXCPU, SIGXFSZ}) {
            sigaddset(&set_, signal);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set_, signal);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        // A peer that went away is a failed send, not the end of the service.
        previousPipe_ = ::signal(SIGPIPE, SIG_IGN);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC);
    }
    ~ControlSignals() {
        if (fd_ >= 0) close(fd_);
        ::signal(SIGPIPE, previousPipe_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    ControlSignals(const ControlSignals&) = delete;
    ControlSignals& operator=(const ControlSignals&) = delete;

    int fd() const { return fd_; }
    // The next signal's number; 0 when none could be read.
    int Take() const {
        signalfd_siginfo info;
        if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
        return static_cast<int>(info.ssi_signo);
    }

private:
    sigset_t set_;
    sigset_t previous_;
    sighandler_t previousPipe_ = SIG_DFL;
    int fd_ = -1;
};

enum class Control { Stop, ParamChange, Interrogate, None };

Control ControlOf(int signal) {
    switch (signal) {
    case SIGTERM:
    case SIGINT:
    case SIGQUIT:
        return Control::Stop;
    case SIGHUP:
        return Control::ParamChange;
    case SIGUSR1:
        return Control::Interrogate;
    default:
        return Control::None;
    }
}

bool IsStopped(const CServiceBase& service) { return service.Status().currentState == ServiceState::Stopped; }

// Until the service has stopped: a request that comes while the start still runs waits for it,
// so OnStop (or a re-read) never runs beside OnStart. 0, or the error that ended the wait.
std::uint32_t TakeControlRequests(CServiceBase& service, const ControlSignals& signals, int started,
                                  std::thread& entry) {
    auto finishStart = [&entry] {
        if (entry.joinable()) entry.join();
    };
    for (;;) {
        pollfd waits[] = {{signals.fd(), POLLIN, 0}, {started, POLLIN, 0}};
        const nfds_t count = entry.joinable() ? 2 : 1;
        if (poll(waits, count, -1) < 0) {
            if (errno == EINTR) continue;
            return static_cast<std::uint32_t>(errno);
        }
        if (count == 2 && waits[1].revents != 0) {
            finishStart();
            if (IsStopped(service)) return 0;
        }
        if (waits[0].revents == 0) continue;
        const Control control = ControlOf(signals.Take());
        if (control == Control::None) continue;
        finishStart();
        if (IsStopped(service)) return 0;
        if (control == Control::ParamChange) {
            service.ParamChange();
        } else if (control == Control::Interrogate) {
            service.Interrogate();
        } else {
            service.Stop();
            if (IsStopped(service)) return 0;
        }
    }
}

// The service entry runs the start on a thread of its own; this thread takes the stop requests.
std::uint32_t RunService(CServiceBase& service) {
    ControlSignals signals;
    if (signals.fd() < 0) return static_cast<std::uint32_t>(errno);
    const Descriptor started(eventfd(0, EFD_CLOEXEC));
    if (started.get() < 0) return static_cast<std::uint32_t>(errno);

    std::thread entry;
    try {
        entry = std::thread([&service, &started] {
            char* arguments[] = {const_cast<char*>(service.Name()), nullptr};
            service.Start(1, arguments);
            eventfd_write(started.get(), 1);
        });
    } catch (const std::system_error& error) {
        return static_cast<std::uint32_t>(error.code().value());
    }
    const std::uint32_t result = TakeControlRequests(service, signals, started.get(), entry);
    if (entry.joinable()) entry.join();
    return result;
}

}  // namespace

std::uint32_t RunServiceDispatcher(CServiceBase& service) {
    if (!StartedByServiceManager()) return ENOTCONN;
    return RunService(service);
}

std::uint32_t RunServiceInForeground(CServiceBase& service) { return RunService(service); }
