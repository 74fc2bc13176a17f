/*
 * Asks a probe listener on loopback for a free port and throws when none listens.
 */
#include "free_port.h"

#include <stdexcept>

#include "support/loopback_tcp.h"

// The probe closes on return, leaving its port free.
std::uint16_t FreeTcpPort() {
    const LoopbackListener probe;
    if (!probe.listening()) throw std::runtime_error("no free loopback port");
    return probe.port();
}
