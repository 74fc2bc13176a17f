/*
 * Returns the port of a probe listener on loopback, closed on return.
 */
#include "free_port.h"

#include "support/loopback_tcp.h"

std::uint16_t FreeTcpPort() {
    const LoopbackListener probe;
    return probe.port();
}
