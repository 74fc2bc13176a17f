/*
 * Reduces the running host's state to seven named items, each a state text and an ok flag, from
 * the link, output and remote parts' atomics and from queries on the data directory, log, settings
 * and journal. HealthItems builds every item afresh in a fixed order, HealthSummary joins them
 * into one line, and LinkTalking reruns only the link check. Nothing is cached, so each call
 * reports the state of that moment.
 */
#include "health.h"

#include "config/data_directory.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "host/monitoring.h"
#include "host/settings_check.h"
#include "link/link_state.h"
#include "output/output_state.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

// Truncates toward zero: 2900 ms gives "2 s".
std::string Seconds(std::chrono::milliseconds age) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(age).count()) + " s";
}

HealthItem LinkItem() {
    // -1 means the FTDI device could not be opened and 1 that the port is up; any other value is
    // down, told apart by a missing pinpad port setting or by a cash register holding the config
    // dialog.
    const int state = Link().SerialPortInitialized.load();
    if (state == -1) return {"pinpad link", "down, FTDI device not opened", false};
    if (state != 1 && Link().noPinpadPort.load()) return {"pinpad link", "down, no pinpad port configured", false};
    if (state != 1) {
        return {"pinpad link", Remote().InsideConfigDialog.load() != 0 ? "stopped by a cash register" : "down", false};
    }
    const auto age = LastFrameAge(Link());
    if (!age) return {"pinpad link", "port open, no frame yet", false};
    const std::string last = "last frame " + Seconds(*age) + " ago";
    // With the 15 s window, a frame 20 s old gives "silent, last frame 20 s ago" and not ok; one
    // 15 s old still counts as talking.
    if (*age > kTalkingWindow) return {"pinpad link", "silent, " + last, false};
    return {"pinpad link", "talking, " + last, true};
}

HealthItem PrinterItem() {
    switch (Output().printerStatus.PrinterOnEthernetAlive.load()) {
    case 1:
        return {"printer", "available", true};
    case 0:
        return {"printer", "not available", false};
    // Any value other than 1 or 0 is read as not yet tested, and that counts as ok.
    default:
        return {"printer", "not tested yet", true};
    }
}

HealthItem RemoteControlItem() {
    const std::string port = "port " + std::to_string(RcListeningPort(Remote()));
    // A failed bind is reported before the listener state is looked at.
    if (RemoteControlBindFailed()) return {"remote control", port + " taken by another instance", false};
    if (Remote().RcListenerState.load() > 0) return {"remote control", port + " bound", true};
    return {"remote control", port + " not bound", false};
}

HealthItem DataDirectoryItem() {
    const std::string problem = DataDirectoryProblem();
    if (!problem.empty()) return {"data directory", "not writable, " + problem, false};
    return {"data directory", "writable", true};
}

HealthItem LogItem() {
    const std::string problem = LogOpenProblem();
    if (!problem.empty()) return {"log", "not writable, " + problem, false};
    return {"log", IsLogOpen() ? "open" : "closed", true};
}

HealthItem ConfigurationItem() {
    const std::size_t warnings = CurrentSettingsWarnings().size();
    if (warnings == 0) return {"configuration", "no warnings", true};
    // 1 gives "1 warning" and 3 gives "3 warnings"; any warning at all makes the item not ok.
    return {"configuration", std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings"), false};
}

HealthItem JournalItem() {
    const std::string health = Journal().Health();  // "journal ok", "journal off", "journal degraded: ..."
    const std::string prefix = "journal ";
    // Cuts the eight characters of "journal ", so "journal degraded: disk full" shows as
    // "degraded: disk full"; only an exact "journal ok" is ok, so "off" is not.
    return {"journal", health.substr(prefix.size()), health == "journal ok"};
}

}  // namespace

bool LinkTalking() { return LinkItem().ok; }

std::vector<HealthItem> HealthItems() {
    std::vector<HealthItem> items{LinkItem(),          PrinterItem(), RemoteControlItem(), DataDirectoryItem(),
                                  ConfigurationItem(), LogItem(),     JournalItem()};
    return items;
}

std::string HealthSummary() {
    std::string summary;
    for (const HealthItem& item : HealthItems()) {
        if (!summary.empty()) summary += "; ";
        summary += item.name + ": " + item.state;
    }
    return summary;
}
