/*
 * Reads the fields of a received request by offset within checked bounds, and builds reply packets
 * into the builder's buffer. end_ marks where the fields stop: two bytes before the packet's end
 * when the packet holds at least the overhead, and otherwise 1, which leaves no room for any
 * field.
 */
#include "request_fields.h"

#include <algorithm>

#include "config/log.h"
#include "link/frame.h"
#include "common/little_endian.h"

RequestFields::RequestFields(const std::uint8_t* packet, std::size_t length)
    : packet_(packet), length_(length), end_(length >= kPacketOverhead ? length - 2 : 1) {}

bool RequestFields::Has(std::size_t offset, std::size_t count) const {
    // Testing count <= end_ - offset only after offset <= end_ means a huge count cannot wrap. For
    // example, an end_ of 10 allows offset 1 with a count of up to 9.
    return offset >= 1 && offset <= end_ && count <= end_ - offset;
}

std::size_t RequestFields::BytesFrom(std::size_t offset) const { return offset < end_ ? end_ - offset : 0; }

// Int32 and Uint16 do not check bounds themselves.
std::int32_t RequestFields::Int32(std::size_t offset) const { return ReadInt32Le(packet_ + offset); }

std::uint16_t RequestFields::Uint16(std::size_t offset) const {
    return ReadUint16Le(packet_ + offset);
}

std::string RequestFields::Text(std::size_t offset, std::size_t maxLength, bool& terminated) const {
    const std::size_t available = BytesFrom(offset);
    const std::size_t limit = std::min(available, maxLength);
    const auto* start = reinterpret_cast<const char*>(packet_ + offset);
    const auto* nul = std::find(start, start + limit, '\0');
    // terminated is true when a NUL was found in range, or when at least maxLength bytes were
    // available.
    terminated = nul != start + limit || maxLength <= available;
    return std::string(start, nul);
}

void ReplyBuilder::Build(std::uint8_t type, const std::uint8_t* payload, std::size_t payloadLength) {
    if (!Fits(payloadLength)) {
        LogMessage("Error: reply %c does not fit (%d bytes)", type, static_cast<int>(payloadLength + kPacketOverhead));
        // A reply that does not fit leaves length 0 rather than a truncated packet.
        length_ = 0;
        return;
    }
    BuildPacket(type, payload, payloadLength, buffer_, length_);
}

void ReplyBuilder::BuildInt32(std::uint8_t type, std::int32_t value) {
    std::uint8_t payload[4];
    WriteInt32Le(value, payload);
    Build(type, payload, sizeof payload);
}
