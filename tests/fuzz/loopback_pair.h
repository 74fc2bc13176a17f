#pragma once
// A loopback listener of the fuzz target's own, for the targets that talk through sockets.

#include <cstddef>
#include <cstdint>
#include <vector>

class LoopbackListener {
public:
    LoopbackListener();
    std::uint16_t Port() const { return port_; }
    // The listening socket, to wait for a connection with poll.
    int Socket() const { return socket_; }
    // The next connection; -1 when none came.
    int Accept();

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Connects to the port on 127.0.0.1; -1 when refused.
int ConnectLoopback(std::uint16_t port);

// Sends every byte; false when the peer is gone.
bool SendAll(int socket, const std::uint8_t* data, std::size_t size);

// Receives exactly size bytes; false when the peer closed first.
bool ReceiveExactly(int socket, std::uint8_t* data, std::size_t size);
