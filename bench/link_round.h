#pragma once
// What both link round-trip measurements share: the request frame they send and how they
// summarise the times beyond the pause.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/frame.h"

// An empty A request, framed as the pinpad sends it.
inline std::vector<std::uint8_t> RequestFrame() {
    std::uint8_t packet[3];
    std::size_t length = 0;
    BuildPacket('A', nullptr, 0, packet, length);
    std::vector<std::uint8_t> frame(EncodedFrameLength(packet, length));
    EncodeFrame(packet, length, frame.data());
    return frame;
}

inline double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
}
