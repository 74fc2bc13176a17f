#pragma once
// A loopback listener of the fuzz target's own, for the targets that talk through sockets.

#include <cstddef>
#include <cstdint>
#include <vector>

class LoopbackListener {
public:
    LoopbackListener();
    std::uint16_t Port() const { return port_; }
    // The next connection; -1 when none came.
    int Accept();

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Connects to the port on 127.0.0.1; -1 when refused.
int ConnectLoopback(std::uint16_t port);

// Sends every byte while reading what comes back, then half-closes and reads until the peer
// closes. Returns the bytes received.
std::vector<std::uint8_t> Converse(int socket, const std::uint8_t* data, std::size_t size);
