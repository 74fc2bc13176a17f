#pragma once
// Building request packets and taking replies apart in tests.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_parts.h"
#include "link/frame.h"
#include "common/little_endian.h"
#include "output/output_state.h"
#include "output/request_fields.h"

using Bytes = std::vector<std::uint8_t>;

// Type letter, payload and CRC, exactly as long as that: a read past it is caught.
inline Bytes MakePacket(char type, const Bytes& payload) {
    Bytes packet(payload.size() + 3);
    std::size_t length = 0;
    BuildPacket(static_cast<std::uint8_t>(type), payload.data(), payload.size(), packet.data(), length);
    return packet;
}

inline Bytes Int32Bytes(std::int32_t value) {
    Bytes bytes(4);
    WriteInt32Le(value, bytes.data());
    return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void PrintTo(RequestOutcome outcome, std::ostream* out) {
    static const char* const kNames[] = {"Reply", "NoReply", "Refused"};
    *out << kNames[static_cast<int>(outcome)];
}

// A reply as the handlers build it.
struct Reply {
    RequestOutcome outcome = RequestOutcome::Refused;
    Bytes packet;  // letter, payload, CRC

    Bytes payload() const {
        return packet.size() < 3 ? Bytes() : Bytes(packet.begin() + 1, packet.end() - 2);
    }
    std::int32_t result() const { return ReadInt32Le(packet.data() + 1); }
    bool crcGood() const { return VerifyPacket(packet.data(), packet.size()) == 0; }
};

// The output layer's handlers, given the running host's output state.
using OutputRequestHandler = RequestOutcome (*)(OutputState& output, const RequestFields& request, ReplyBuilder& reply);

inline Reply CallHandler(OutputRequestHandler handler, const Bytes& packet, std::size_t capacity = kPacketBufferSize) {
    Reply reply;
    Bytes buffer(capacity);
    std::size_t length = 0;
    ReplyBuilder builder(buffer.data(), buffer.size(), length);
    reply.outcome = handler(Output(), RequestFields(packet.data(), packet.size()), builder);
    buffer.resize(length);
    reply.packet = std::move(buffer);
    return reply;
}
