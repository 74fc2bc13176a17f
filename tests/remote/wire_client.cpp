/*
 * WireClient is a test-side client for the remote-control protocol that reaches the server only
 * over loopback, and any other target aborts the run. A request is a length field, a code byte and
 * the payload, where the length counts the code byte plus the payload. Ask sends one request and
 * returns the payload of a reply only if the reply echoes the code. The free helpers build
 * requests and convert bytes to text and numbers.
 */
#include "wire_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "devices/tcp_socket.h"
#include "remote/rc_protocol.h"
#include "support/test_platform.h"

namespace {
// Longest wait for the connect and for the server to take a request.
constexpr auto kWait = std::chrono::seconds(5);

// Tests talk to this machine only: a connection elsewhere is a fault of the test, and ends it.
void RequireLoopback(const std::string& to) {
    IpAddress address;
    if (to == "localhost" || (ParseIpAddress(to, address) && !address.v6 && address.bytes[0] == 127) ||
        (address.v6 && IpAddressText(address) == "::1")) {
        return;
    }
    std::fprintf(stderr, "WireClient: %s is not a loopback address\n", to.c_str());
    std::abort();
}

}  // namespace

// With no from address, ConnectTcp is used. Otherwise the socket is bound to the local address on
// port 0 and connects over IPv4. Any failure leaves fd_ at kNoSocket, which is what connected()
// shows.
WireClient::WireClient(std::uint16_t port, const std::string& from, const std::string& to) {
    RequireLoopback(to);
    if (from.empty()) {
        fd_ = ConnectTcp(to, port, Deadline::In(kWait));  // IPv4 or IPv6
        if (fd_ != kNoSocket) SetNoDelay(fd_);
        return;
    }
    IpAddress local;
    std::uint32_t remote = 0;
    if (!ResolveIpv4(to.c_str(), remote) || !ParseIpAddress(from, local)) return;
    fd_ = OpenTcpSocket();
    if (fd_ == kNoSocket) return;
    // The port is left to the connect: a bind would take it from the pool that other tests
    // draw their free listening ports from.
    LeavePortToConnect(fd_);
    if (!BindToAddress(fd_, local, 0) || !ConnectTcpSocket(fd_, remote, port, Deadline::In(kWait))) {
        CloseSocket(fd_);
        fd_ = kNoSocket;
        return;
    }
    SetNoDelay(fd_);
}

WireClient::~WireClient() {
    if (fd_ != kNoSocket) CloseSocket(fd_);
}

void WireClient::Send(const Bytes& bytes) {
    if (SendAll(fd_, bytes.data(), bytes.size(), Deadline::In(kWait)) != IoResult::Done) {
        throw std::runtime_error("send failed");
    }
}

// Both reads share one deadline. The length field is read first, then exactly that many bytes. A
// timeout or close on either read gives an empty reply.
Bytes WireClient::ReadReply(std::chrono::milliseconds deadline) {
    const Deadline end = Deadline::In(deadline);
    Bytes reply(kRcLengthFieldSize);
    if (ReceiveExactly(fd_, reply.data(), kRcLengthFieldSize, end) != IoResult::Done) return {};
    const std::uint32_t length = ReadRcLength(reply.data());
    reply.resize(kRcLengthFieldSize + length);
    if (ReceiveExactly(fd_, reply.data() + kRcLengthFieldSize, length, end) != IoResult::Done) return {};
    return reply;
}

// Reads and discards any data until the peer closes or the read fails, which returns true, or
// until the deadline, which returns false.
bool WireClient::WaitClosed(std::chrono::milliseconds deadline) {
    const Deadline end = Deadline::In(deadline);
    for (;;) {
        std::uint8_t byte;
        switch (ReceiveExactly(fd_, &byte, 1, end)) {
            case IoResult::Done: continue;  // data the test did not read: not closed yet
            case IoResult::Timeout: return false;
            case IoResult::Closed:
            case IoResult::Failed: return true;
        }
    }
}

// An empty result means no reply, a short reply, or a reply with a different code.
Bytes WireClient::Ask(std::uint8_t code, const Bytes& payload) {
    Send(RcRequest(code, payload));
    const Bytes reply = ReadReply();
    if (reply.size() < kRcHeaderSize || reply[kRcLengthFieldSize] != code) return {};
    return Bytes(reply.begin() + kRcHeaderSize, reply.end());
}

// The length is the payload size plus one, for the code byte. For example, an empty payload gives
// length 1.
Bytes RcRequest(std::uint8_t code, const Bytes& payload) {
    Bytes request(kRcHeaderSize + payload.size());
    WriteRcLength(request.data(), static_cast<std::uint32_t>(payload.size() + 1));
    request[kRcLengthFieldSize] = code;
    std::copy(payload.begin(), payload.end(), request.begin() + kRcHeaderSize);
    return request;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A from value at or beyond the end gives an empty string.
std::string AsText(const Bytes& bytes, std::size_t from) {
    return from >= bytes.size() ? std::string() : std::string(bytes.begin() + static_cast<long>(from), bytes.end());
}

// Reads four bytes little-endian. at() throws if the bytes run out. The top byte is shifted as
// unsigned so that bit 31 is set without a signed overflow.
std::int32_t Int32At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::int32_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8) | (bytes.at(offset + 2) << 16) |
                                     (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24));
}

