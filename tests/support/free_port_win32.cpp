/*
 * Finds a free loopback port with the socket layer directly: binds a socket to port 0 and reads
 * back the port it was given.
 */
#include "support/free_port.h"

#include <winsock2.h>

#include <stdexcept>

#include "devices/tcp_socket.h"

// Starting and stopping the socket layer are paired here; StopSocketLayer runs on every path after
// a successful start.
std::uint16_t FreeTcpPort() {
    if (StartSocketLayer() != 0) throw std::runtime_error("WSAStartup failed");
    IpAddress loopback;
    ParseIpAddress("127.0.0.1", loopback);
    const SocketHandle probe = OpenListeningSocket();
    sockaddr_in bound{};
    int size = sizeof bound;
    // Port 0 asks the system for any free port; getsockname then yields the one bound.
    const bool found = probe != kNoSocket && BindToAddress(probe, loopback, 0) &&
                       getsockname(static_cast<SOCKET>(probe), reinterpret_cast<sockaddr*>(&bound), &size) == 0;
    // The probe is closed before returning, so the port is free for the caller.
    if (probe != kNoSocket) CloseSocket(probe);
    StopSocketLayer();
    if (!found) throw std::runtime_error("no free loopback port");
    // sin_port is in network byte order; ntohs gives the host value.
    return ntohs(bound.sin_port);
}
