/*
 * Resolves the running host's Parts through the installed slot and hands out its members, so that
 * code given no Parts reference still reaches the one host that lives. Every accessor looks the
 * slot up again on each call; CurrentLogLevel alone uses Find and gives 0 when no host is
 * installed, while the others use Get.
 */
#include "host_parts.h"

#include "config/host_config.h"

Host::Parts& Running() { return Installed<Host::Parts>::Get(); }

TransactionJournal& Journal() { return Running().journal; }
RequestState& Requests() { return Running().requests; }
LinkState& Link() { return Running().link; }
RemoteState& Remote() { return Running().remote; }
OutputState& Output() { return Running().output; }
CSerialPort& PinpadSerialPort() { return Running().devices.pinpadSerialPort; }
CD2xxDevice& PinpadD2xx() { return Running().devices.pinpadD2xx; }
CSerialPort& PrinterSerialPort() { return Running().devices.printerSerialPort; }
CD2xxDevice& PrinterD2xx() { return Running().devices.printerD2xx; }

HostConfig GetHostConfig() { return Running().config.Get(); }
void SetHostConfig(const HostConfig& config) { Running().config.Set(config); }
void ModifyHostConfig(const std::function<void(HostConfig&)>& change) { Running().config.Modify(change); }

// Tools share the frame code, and its log calls, without running a host: no host, no log.
int CurrentLogLevel() {
    const Host::Parts* parts = Installed<Host::Parts>::Find();
    return parts == nullptr ? 0 : parts->config.LogLevel();
}

int ProcessPacket(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply, std::size_t capacity,
                  std::size_t& replyLength) {
    // The same dispatch the link's handlePacket callback performs, on the installed host's request
    // parts.
    return DispatchPacket(Running().requestParts, packet, length, reply, capacity, replyLength);
}
