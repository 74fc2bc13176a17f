#pragma once
// A TCP server on 127.0.0.1 for the benchmarks' payment host and gateway stand-ins: every
// connection it accepts is served on a detached thread of its own, then closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>

// Listens on a free loopback port and returns it; serve(connection) runs for each client.
inline std::uint16_t ServeOnLoopback(std::function<void(int connection)> serve) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("loopback server");
    }
    std::thread([listener, serve = std::move(serve)] {
        for (;;) {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) return;
            std::thread([connection, serve] {
                serve(connection);
                close(connection);
            }).detach();
        }
    }).detach();
    return ntohs(address.sin_port);
}
