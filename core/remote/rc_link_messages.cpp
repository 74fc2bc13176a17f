// Messages that watch and control the pinpad link.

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

void StopLinkWorker() {
    LogMessage("Started COM Port Stopping");
    Remote().link.stop();
    Remote().CommStopping.store(0);
    LogMessage("COM Port Stopping finished");
    LeaveRcWorker();
}

}  // namespace

void QueryCommThreadMessage(RcPayload /*payload*/, RcReply& reply) {
    LogMessage("QUERY COMM THREAD MESSAGE RECEIVED");
    const int initialized = Link().SerialPortInitialized.load();
    const int printerAlive = Output().printerStatus.PrinterOnEthernetAlive.load();
    const int loops = Link().CommLoops.load();
    LogDetail("SerialPortIntialized = %d", initialized);
    LogDetail("PrinterOnEthernetAlive = %d", printerAlive);
    LogDetail("CommLoops = %d", loops);
    reply.Int32(initialized);
    reply.Int32(printerAlive);
    reply.Int32(loops);
}

void StopCommThreadMessage(RcPayload /*payload*/, RcReply& reply) {
    LogMessage("MESSAGE_STOP_COMM_THREAD MESSAGE RECEIVED");
    RemoteState& remote = Remote();
    remote.InsideConfigDialog.store(1);
    // Claimed here, before the reply: a second stop right behind this one must see it.
    int idle = 0;
    if (!remote.CommStopping.compare_exchange_strong(idle, 1)) {
        reply.Byte(kRcLinkStopping);
        return;
    }
    EnterRcWorker();
    try {
        std::thread(StopLinkWorker).detach();
    } catch (const std::system_error&) {
        LeaveRcWorker();
        remote.CommStopping.store(0);
        LogMessage("Error: COM Port Stopping not started");
        reply.Byte(kRcLinkStopping);
        return;
    }
    reply.Byte(kRcLinkOk);
}

void StartCommThreadMessage(RcPayload /*payload*/, RcReply& reply) {
    LogMessage("MESSAGE_START_COMM_THREAD MESSAGE RECEIVED");
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.linkStartLock);
    std::uint8_t status = kRcLinkOk;
    if (remote.CommStopping.load() == 1) {
        LogMessage("Info: Start of serial thread impossible, just shutting down");
        status = kRcLinkStopping;
    } else if (Link().SerialPortInitialized.load() == 1 || remote.link.isSerialThreadAlive()) {
        LogMessage("Info: Start of serial thread impossible, already started and working");
        status = kRcLinkRunning;
    } else {
        ApplyStartupConfiguration();
        StartPrinterTest(Output());
        remote.link.start();
    }
    remote.InsideConfigDialog.store(0);
    reply.Byte(status);
}
