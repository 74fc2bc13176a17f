// Messages that watch and control the pinpad link.

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/config_file.h"
#include "config/log.h"
#include "link/link_state.h"
#include "output/output_state.h"
#include "output/printer_test.h"
#include "remote/rc_catalogue.h"
#include "remote/rc_protocol.h"
#include "remote/remote_state.h"

namespace {

// Runs on its own detached thread so the reply need not wait for the link to stop. CommStopping is
// cleared only after stop() returns, so a start message arriving meanwhile is answered
// kRcLinkStopping. LeaveRcWorker pairs the EnterRcWorker made before the thread was launched.
void StopLinkWorker(RemoteState& remote) {
    LogMessage("Started COM Port Stopping");
    remote.link.stop();
    remote.CommStopping.store(0);
    LogMessage("COM Port Stopping finished");
    LeaveRcWorker(remote);
}

}  // namespace

// Replies three int32 values in this order: port initialised, printer on Ethernet alive, loop
// count. Each is read once, so the logged and the sent values agree.
void QueryCommThreadMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    LogMessage("QUERY COMM THREAD MESSAGE RECEIVED");
    const int initialized = remote.pinpadLink.SerialPortInitialized.load();
    const int printerAlive = remote.output.printerStatus.PrinterOnEthernetAlive.load();
    const int loops = remote.pinpadLink.CommLoops.load();
    LogDetail("SerialPortIntialized = %d", initialized);
    LogDetail("PrinterOnEthernetAlive = %d", printerAlive);
    LogDetail("CommLoops = %d", loops);
    reply.Int32(initialized);
    reply.Int32(printerAlive);
    reply.Int32(loops);
}

void StopCommThreadMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    LogMessage("MESSAGE_STOP_COMM_THREAD MESSAGE RECEIVED");
    // Stays 1 until a start message clears it, even when this stop is refused.
    remote.InsideConfigDialog.store(1);
    // Claimed here, before the reply: a second stop right behind this one must see it.
    int idle = 0;
    // Only the caller that moves CommStopping from 0 to 1 launches a worker; any other finds it
    // non-zero and is told kRcLinkStopping.
    if (!remote.CommStopping.compare_exchange_strong(idle, 1)) {
        reply.Byte(kRcLinkStopping);
        return;
    }
    EnterRcWorker(remote);
    try {
        std::thread(StopLinkWorker, std::ref(remote)).detach();
    } catch (const std::system_error&) {
        LeaveRcWorker(remote);
        remote.CommStopping.store(0);
        LogMessage("Error: COM Port Stopping not started");
        reply.Byte(kRcLinkStopping);
        return;
    }
    reply.Byte(kRcLinkOk);
}

void StartCommThreadMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    LogMessage("MESSAGE_START_COMM_THREAD MESSAGE RECEIVED");
    // Keeps two start messages from both passing the checks below and starting the link twice.
    std::lock_guard<std::mutex> guard(remote.linkStartLock);
    std::uint8_t status = kRcLinkOk;
    if (remote.CommStopping.load() == 1) {
        LogMessage("Info: Start of serial thread impossible, just shutting down");
        status = kRcLinkStopping;
    } else if (remote.pinpadLink.SerialPortInitialized.load() == 1 || remote.link.isSerialThreadAlive()) {
        LogMessage("Info: Start of serial thread impossible, already started and working");
        status = kRcLinkRunning;
    } else {
        ApplyStartupConfiguration();
        StartPrinterTest(remote.output);
        remote.link.start();
    }
    remote.InsideConfigDialog.store(0);
    reply.Byte(status);
}
