#pragma once
// Where the host may open TCP connections for the pinpad's relay and the printer test: the
// RELAY_ALLOW machine setting, which only the administrator writes. Without it any destination
// but the host's own remote-control port on this machine, as before.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// "10.1.2.0/24", "10.1.2.3:443", "192.0.2.0/24:8443", entries separated by commas or blanks;
// an entry without a port admits every port. True when the destination may be reached.
bool RelayDestinationAllowed(const std::string& setting, std::uint32_t address, std::uint16_t port,
                             std::uint16_t ownPort);

// Refusals logged once per destination and minute.
class RelayRefusalLog {
public:
    void Refused(std::uint32_t address, std::uint16_t port);

private:
    std::mutex lock_;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::chrono::steady_clock::time_point> last_;
};
