/*
 * Builds the host's parts on the heap, marks the process undumpable, and wires the layers by
 * giving the link, output and remote-control parts callbacks into the request dispatcher, the
 * relay checks, monitoring and health. The callbacks capture Parts by reference, which holds
 * because Parts stays at one heap address while the host lives. Teardown stops the remote-control
 * server and waits for its workers and the printer tests before the parts go; while a serial
 * thread still runs, the parts are kept instead of freed.
 */
#include "host.h"

#include "common/undumpable.h"

#include <chrono>
#include <mutex>

#include "config/data_directory.h"
#include "host/health.h"
#include "host/relay_destinations.h"
#include "host/host_parts.h"
#include "host/monitoring.h"
#include "link/serial_thread.h"
#include "output/printer_test.h"
#include "output/remote_host.h"
#include "remote/rc_server.h"

namespace {

void WireLayers(Host::Parts& parts) {
    parts.link.handlePacket = [&parts](const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
                                       std::size_t capacity, std::size_t& replyLength) {
        return DispatchPacket(parts.requestParts, packet, length, reply, capacity, replyLength);
    };
    parts.link.onSerialThreadStart = [&parts] {
        ResetSocketsStarted(parts.output);
        WakeRelaySockets(parts.output);  // of a thread that was given up
        parts.journal.LinkOpened();
    };
    // The pinpad that opened the relay's connections is gone with its link.
    parts.link.onSerialThreadEnd = [&parts] { CloseRelaySockets(parts.output); };
    parts.output.mayConnect = [&parts](std::uint32_t address, std::uint16_t port) {
        // A destination passes when the RELAY_ALLOW setting, read again on each attempt, allows
        // it, with the remote-control port passed to the check; otherwise the refusal is recorded
        // in relayRefusals and the connection is denied.
        if (RelayDestinationAllowed(ReadMachineSetting("RELAY_ALLOW"), address, port, RcListeningPort(parts.remote))) {
            return true;
        }
        parts.relayRefusals.Refused(address, port);
        return false;
    };
    parts.remote.link = LinkControl{[] { StartMonitoring(false); }, [] { StopMonitoring(); }, IsSerialThreadAlive};
    parts.remote.health = [&parts] {
        const auto age = LastFrameAge(parts.link);
        // -1 seconds stands for no frame received yet.
        const auto seconds = age ? std::chrono::duration_cast<std::chrono::seconds>(*age).count() : -1;
        return RcHealth{LinkTalking(), static_cast<std::int32_t>(seconds), HealthSummary()};
    };
}

bool SerialThreadsStillRun(LinkMonitor& monitor) {
    std::lock_guard<std::mutex> guard(monitor.runningLock);
    return monitor.running > 0;
}

}  // namespace

Host::Host() : parts_(std::make_unique<Parts>()) {
    MakeProcessUndumpable();
    WireLayers(*parts_);
}

Host::~Host() {
    // The server stops first so that no new client thread starts while its workers are waited for.
    StopRcServer(parts_->remote);
    WaitForRcWorkers(parts_->remote);
    WaitForPrinterTests(parts_->output);
    LinkMonitor& monitor = parts_->monitor;
    {
        std::lock_guard<std::mutex> guard(monitor.lock);
        // Detached under the lock so that destroying a still-joinable std::thread along with the
        // parts does not terminate the process.
        if (monitor.thread.joinable()) monitor.thread.detach();  // it ends on its own, or never
    }
    if (SerialThreadsStillRun(monitor)) {
        // The thread touches nothing shared from now on, as if a stop had given it up.
        AbandonSerialThread(parts_->link);
        // Released without delete, so the parts and their installed slot stay alive for a thread
        // that may still wake; they are never freed.
        [[maybe_unused]] Parts* leftForTheStuckThread = parts_.release();
    }
}
