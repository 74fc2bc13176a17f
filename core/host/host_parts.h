#pragma once
// The running host's parts, and the one seam through which code that is not handed them reaches
// them: the described entry points that the programs, the other program and the tests call
// without a caller's context (ProcessPacket, ...), and the tests that look at a part. Everything
// else is given the parts it uses, by reference, when the host builds it.

#include <cstddef>
#include <cstdint>

#include "common/installed.h"
#include "config/config_store.h"
#include "devices/devices.h"
#include "host/host.h"
#include "host/link_monitor.h"
#include "journal/journal.h"
#include "link/link_state.h"
#include "output/output_state.h"
#include "remote/remote_state.h"
#include "requests/process_packet.h"
#include "requests/request_state.h"

// In layer order: each part is built after, and destroyed before, the parts below it.
struct Host::Parts {
    ConfigStore config;
    Installed<ConfigStore> configSlot{config};
    TransactionJournal journal;
    DeviceSet devices;
    Installed<DeviceSet> devicesSlot{devices};
    LinkState link{devices};
    OutputState output{devices, journal};
    RequestState requests{journal};
    RequestParts requestParts{requests, output, link};
    RemoteState remote{link, output, requests, journal};
    LinkMonitor monitor;
    Installed<Parts> slot{*this};  // last: the parts are whole before they can be reached
};

// The running host's parts; a programming error (abort) while no host runs.
Host::Parts& Running();

LinkState& Link();
RemoteState& Remote();
OutputState& Output();

// The described dispatcher entry, on the running host's parts; the contract of DispatchPacket.
int ProcessPacket(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply, std::size_t capacity,
                  std::size_t& replyLength);
