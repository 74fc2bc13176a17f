/*
 * Reads and writes fixed-width integers one byte at a time, lowest byte first, so results do not
 * depend on the host's byte order and the buffer needs no alignment.
 */
#pragma once
// Integers in pinpad payloads, frame checksums and remote-control message bodies are
// little-endian whatever the host's byte order.

#include <cstdint>

inline std::uint16_t ReadUint16Le(const std::uint8_t* bytes) {
    // bytes[1] is promoted to int before the shift, so the bytes 0x34 0x12 give 0x1234 with
    // nothing lost.
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline void WriteUint16Le(std::uint16_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::int32_t ReadInt32Le(const std::uint8_t* bytes) {
    // Each byte is widened to 32 unsigned bits before shifting, so a top byte of 0x80 sets the
    // sign bit without signed overflow; FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) |
                                     static_cast<std::uint32_t>(bytes[1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline void WriteInt32Le(std::int32_t value, std::uint8_t* bytes) {
    const auto bits = static_cast<std::uint32_t>(value);
    bytes[0] = static_cast<std::uint8_t>(bits);
    bytes[1] = static_cast<std::uint8_t>(bits >> 8);
    bytes[2] = static_cast<std::uint8_t>(bits >> 16);
    bytes[3] = static_cast<std::uint8_t>(bits >> 24);
}
