#include "host_parts.h"

Host::Parts& Running() { return Installed<Host::Parts>::Get(); }

TransactionJournal& Journal() { return Running().journal; }
RequestState& Requests() { return Running().requests; }
LinkState& Link() { return Running().link; }
RemoteState& Remote() { return Running().remote; }
OutputState& Output() { return Running().output; }

int ProcessPacket(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply, std::size_t capacity,
                  std::size_t& replyLength) {
    return DispatchPacket(Running().requestParts, packet, length, reply, capacity, replyLength);
}
