// termbridge-pinpad-sim: a pinpad on a serial line, for trying the host without hardware.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pinpad_sim/pinpad_port.h"
#include "pinpad_sim/pinpad_session.h"
#include "pinpad_sim/sim_options.h"

namespace {

// Raised by SIGINT or SIGTERM and handed to the link and the session, which check it between reads
// and end cleanly instead of the process dying mid-exchange.
std::atomic<bool> stopRequested{false};
// Only a lock-free atomic may be stored from a signal handler; the assert stops the build where
// this one would not be.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Only stores the flag; the stopping is done by the loops that read it.
extern "C" void OnSignal(int) { stopRequested.store(true); }

// Flushed after each line so a reader on a pipe sees progress at once.
void Progress(const std::string& line) {
    std::printf("pinpad-sim: %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    // A parse failure prints the reason followed by the usage text, and exits with the usage code.
    if (!ParseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "termbridge-pinpad-sim: %s\n%s", error.c_str(), SimUsage());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(SimUsage(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::printf("termbridge-pinpad-sim %s\n", TB_VERSION);
        return kExitDone;
    }

    // Without a device path a pty is made and linked at linkPath; with one, that serial device is
    // opened instead.
    std::unique_ptr<PinpadPort> port = options.devicePath.empty()
                                           ? PinpadPort::CreatePty(options.linkPath, error)
                                           : PinpadPort::OpenDevice(options.devicePath, error);
    if (!port) {
        std::fprintf(stderr, "termbridge-pinpad-sim: %s\n", error.c_str());
        return kExitPort;
    }
    // A real device has no link path, so only the device is named.
    if (port->LinkPath().empty()) Progress("line " + port->DevicePath());
    else Progress("line " + port->DevicePath() + " linked at " + port->LinkPath());

    // fclose is the deleter, so the trace file is closed when main returns; while tracing is off
    // the pointer stays null and unique_ptr does not call fclose on it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, std::fclose);
    if (!options.tracePath.empty()) {
        trace.reset(std::fopen(options.tracePath.c_str(), "w"));
        if (!trace) {
            std::fprintf(stderr, "termbridge-pinpad-sim: cannot write %s: %s\n", options.tracePath.c_str(),
                         std::strerror(errno));
            return kExitPort;
        }
    }

    // Installed only after the port and trace are ready; a signal before this point ends the
    // process the default way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The link and the session share stopRequested; the session's result supplies the process exit
    // code.
    PinpadLink link(*port, options.faults, options.timings, &stopRequested);
    link.SetTrace(trace.get());
    const SessionResult result = RunPinpadSession(link, options.session, Progress, &stopRequested);
    return result.exitCode;
}
