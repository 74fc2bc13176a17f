#pragma once
// The host: one object per subsystem (configuration, devices, link, output, requests, remote
// control and the link monitor), built by each program's main() and installed for as long as it lives, so that
// the described free functions (ProcessPacket, StartMonitoring, ...) act on it. It also wires
// the layers: the link is given the request dispatcher, the remote-control server the link
// control, so that no lower layer calls up into a higher one.
//
// Error rules of the host (host/): the described link operations keep their integers
// (StartMonitoring and StartSerialThread 1 / 0, StopMonitoring 1); health and settings checks
// give their findings as items and lines of text, never as a failure of the call.

#include <memory>

class Host {
public:
    Host();
    // Stops the remote-control server and waits for its client threads and for the printer
    // tests. A serial thread that still runs (one abandoned while blocked in a device call) may
    // wake up later: the parts it could touch are then left allocated and installed for the rest
    // of the process instead of being freed.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    struct Parts;
    // What the programs hand their window, service and watchdog.
    Parts& parts() { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};
