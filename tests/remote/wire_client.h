#pragma once
// A cash register reduced to the wire: raw bytes to the server, raw replies back.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/free_port.h"

#include "devices/tcp_socket.h"
#include "remote/rc_protocol.h"

using Bytes = std::vector<std::uint8_t>;

class WireClient {
public:
    // Connects to the port at the address to (IPv4 or IPv6), from the local IPv4 address
    // from, or from any when empty.
    explicit WireClient(std::uint16_t port, const std::string& from = "", const std::string& to = "127.0.0.1");
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool connected() const { return fd_ != kNoSocket; }
    void Send(const Bytes& bytes);
    // One whole reply (length field and all), or empty when none came in time.
    Bytes ReadReply(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // True when the server closed the connection within the deadline.
    bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Sends a request with the code and payload and returns the reply's payload.
    Bytes Ask(std::uint8_t code, const Bytes& payload = {});

private:
    SocketHandle fd_ = kNoSocket;
};

// A request: the big-endian length, the code and the payload.
Bytes RcRequest(std::uint8_t code, const Bytes& payload = {});
Bytes TextBytes(const std::string& text);
std::string AsText(const Bytes& bytes, std::size_t from = 0);
std::int32_t Int32At(const Bytes& bytes, std::size_t offset);
