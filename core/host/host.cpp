#include "host.h"

#include <chrono>
#include <mutex>

#include "common/installed.h"
#include "config/config_store.h"
#include "devices/devices.h"
#include "host/health.h"
#include "host/link_monitor.h"
#include "journal/journal.h"
#include "host/monitoring.h"
#include "link/link_state.h"
#include "output/output_state.h"
#include "output/printer_test.h"
#include "output/remote_host.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "requests/process_packet.h"
#include "requests/request_state.h"

// In layer order: each part is built after, and destroyed before, the parts below it.
struct Host::Parts {
    ConfigStore config;
    Installed<ConfigStore> configSlot{config};
    JournalState journal;
    Installed<JournalState> journalSlot{journal};
    DeviceSet devices;
    Installed<DeviceSet> devicesSlot{devices};
    LinkState link{devices};
    Installed<LinkState> linkSlot{link};
    OutputState output{devices};
    Installed<OutputState> outputSlot{output};
    RequestState requests;
    Installed<RequestState> requestsSlot{requests};
    RemoteState remote;
    Installed<RemoteState> remoteSlot{remote};
    LinkMonitor monitor;
    Installed<LinkMonitor> monitorSlot{monitor};
};

namespace {

void WireLayers(Host::Parts& parts) {
    parts.link.handlePacket = ProcessPacket;
    parts.link.onSerialThreadStart = [&output = parts.output] {
        ResetSocketsStarted(output);
        JournalLinkOpened();
    };
    parts.remote.link = LinkControl{[] { StartMonitoring(false); }, [] { StopMonitoring(); }, IsSerialThreadAlive};
    parts.remote.health = [] {
        const auto age = LastFrameAge();
        const auto seconds = age ? std::chrono::duration_cast<std::chrono::seconds>(*age).count() : -1;
        return RcHealth{LinkTalking(), static_cast<std::int32_t>(seconds), HealthSummary()};
    };
}

bool SerialThreadsStillRun(LinkMonitor& monitor) {
    std::lock_guard<std::mutex> guard(monitor.runningLock);
    return monitor.running > 0;
}

}  // namespace

Host::Host() : parts_(std::make_unique<Parts>()) { WireLayers(*parts_); }

Host::~Host() {
    StopRcServer();
    WaitForRcWorkers();
    WaitForPrinterTests(parts_->output);
    LinkMonitor& monitor = parts_->monitor;
    {
        std::lock_guard<std::mutex> guard(monitor.lock);
        if (monitor.thread.joinable()) monitor.thread.detach();  // it ends on its own, or never
    }
    if (SerialThreadsStillRun(monitor)) {
        [[maybe_unused]] Parts* leftForTheStuckThread = parts_.release();
    }
}
