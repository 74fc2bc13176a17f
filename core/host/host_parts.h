#pragma once
// The running host's parts, and the one seam through which code that is not handed them reaches
// them. Everything else is given the parts it uses, by reference, when the host builds it (the
// serial thread its LinkState, the dispatcher its RequestParts, the remote-control server its
// RemoteState, the desktop window and the service Host::Parts); scripts/check-owners.sh fails
// on a reach through the slot anywhere but core/host/.
//
// Through the seam, on the running host:
// - the described entry points called without a caller's context: ProcessPacket here, the
//   configuration's GetHostConfig / SetHostConfig / ModifyHostConfig and CurrentLogLevel
//   (declared in config/host_config.h, since every layer reads the record), StartMonitoring /
//   StopMonitoring (host/monitoring.h);
// - the accessors below, for the host's own entry points and for tests that look at a part.

#include <cstddef>
#include <cstdint>

#include "common/installed.h"
#include "config/config_store.h"
#include "devices/devices.h"
#include "host/host.h"
#include "host/link_monitor.h"
#include "host/relay_destinations.h"
#include "journal/journal.h"
#include "link/link_state.h"
#include "output/output_state.h"
#include "remote/remote_state.h"
#include "requests/process_packet.h"
#include "requests/request_state.h"

// In layer order: each part is built after, and destroyed before, the parts below it.
struct Host::Parts {
    ConfigStore config;
    // Installed right after the configuration, which every log call reads, and uninstalled
    // right before it goes, so that the other parts may log while they are built and destroyed.
    // Nothing reaches them before the host's constructor has returned.
    Installed<Parts> slot{*this};
    TransactionJournal journal;
    DeviceSet devices;
    LinkState link{devices};
    RelayRefusalLog relayRefusals;  // of the output's connections, so it outlives them
    OutputState output{devices, journal};
    RequestState requests{journal};
    RequestParts requestParts{requests, output, link};
    RemoteState remote{link, output, requests, journal};
    LinkMonitor monitor;
};

// The running host's parts; a programming error (abort) while no host runs.
Host::Parts& Running();

// Its parts one by one.
LinkState& Link();
RemoteState& Remote();
OutputState& Output();
TransactionJournal& Journal();
RequestState& Requests();
CSerialPort& PinpadSerialPort();
CD2xxDevice& PinpadD2xx();
CSerialPort& PrinterSerialPort();
CD2xxDevice& PrinterD2xx();

// The described dispatcher entry, on the running host's parts; the contract of DispatchPacket.
int ProcessPacket(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply, std::size_t capacity,
                  std::size_t& replyLength);
