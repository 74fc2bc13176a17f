/*
 * Appends little-endian integers and raw bytes to a fixed span; what does not fit is cut off, so
 * the size never passes the span.
 */
#include "rc_reply.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

void RcReply::Int32(std::int32_t value) {
    std::uint8_t bytes[4];
    WriteInt32Le(value, bytes);
    Bytes(bytes, sizeof bytes);
}

void RcReply::Bytes(const void* data, std::size_t length) {
    const std::size_t room = out_.size() - size_;
    const std::size_t count = std::min(length, room);
    if (count > 0) std::memcpy(out_.data() + size_, data, count);
    size_ += count;
}
