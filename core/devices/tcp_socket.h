#pragma once
// TCP sockets for the relay, the remote-control server and the cash-register client; one
// implementation per platform. A call waits until its Deadline, for the wait set on its
// socket, or, where neither applies (accept), until woken.
// Results: bool true = done; counts as the system returns them (> 0 bytes moved, 0 the peer
// closed, < 0 failed or the socket's wait passed). Calls interrupted by a signal are restarted.

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/deadline.h"

// Pointer-sized, as Windows' SOCKET is; a POSIX descriptor fits as it is. -1 is also Windows'
// INVALID_SOCKET. Handles travel to the pinpad and back as int32: the relay converts them.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// 0 when sockets can be used, otherwise the platform's error code. StopSocketLayer ends one
// successful start.
int StartSocketLayer();
void StopSocketLayer();

// First IPv4 address of the name (dotted addresses accepted), in network byte order.
bool ResolveIpv4(const char* name, std::uint32_t& address);
// A new IPv4 stream socket, or kNoSocket.
SocketHandle OpenTcpSocket();
// Connects the socket; false when refused, unreachable or not done by the deadline.
bool ConnectTcpSocket(SocketHandle socket, std::uint32_t address, std::uint16_t port, const Deadline& deadline);
// Resolves the name (any address family) and connects to the first of its addresses that
// answers by the deadline; kNoSocket when none does.
SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, const Deadline& deadline);

// An IPv4 stream socket to listen on, or kNoSocket. A restarted program binds its port again
// at once although old connections linger; a second program still cannot bind while the
// first one listens.
SocketHandle OpenListeningSocket();
bool ListenOnSocket(SocketHandle socket, int backlog);
// An IPv4 or IPv6 address in network byte order. A client that reaches an IPv6 socket over
// IPv4 is given as IPv4, so that one address has one form.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4
    std::size_t size() const { return v6 ? 16 : 4; }
    auto operator<=>(const IpAddress&) const = default;
};
// Dotted IPv4 or textual IPv6; false for anything else (no names).
bool ParseIpAddress(const std::string& text, IpAddress& address);
std::string IpAddressText(const IpAddress& address);

// A socket of the address's family to listen on, as OpenListeningSocket; an IPv6 one
// takes IPv6 only, so that "::" and "0.0.0.0" can be listened on side by side.
SocketHandle OpenListeningSocketFor(const IpAddress& address);
bool BindToAddress(SocketHandle socket, const IpAddress& address, std::uint16_t port);
// Right after a failed BindToAddress: true when another socket holds the port, which is no
// fault of the address.
bool BindFoundPortTaken();
// Waits on all the listeners and accepts on one that has a client; kNoSocket when woken
// or failed. peer, and which listener it was, are only set on success.
SocketHandle AcceptOnAny(const std::vector<SocketHandle>& listeners, IpAddress& peer, std::size_t* which = nullptr);

// Makes a blocked accept or receive on the socket return; the handle stays valid.
void WakeSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

// The socket's own wait for each later receive or send call; 0 = no limit.
bool SetReceiveWait(SocketHandle socket, std::chrono::milliseconds wait);
bool SetSendWait(SocketHandle socket, std::chrono::milliseconds wait);
// Small writes go out at once instead of waiting for more data to join them.
void SetNoDelay(SocketHandle socket);

// One send or receive call. A peer that went away costs an error result, never the process.
int SendOnce(SocketHandle socket, const void* bytes, std::size_t count);
int ReceiveOnce(SocketHandle socket, void* buffer, std::size_t maximum);

enum class IoResult { Done, Closed, Timeout, Failed };
// All the bytes, or why not, by the deadline.
IoResult SendAll(SocketHandle socket, const void* bytes, std::size_t count, const Deadline& deadline);
IoResult ReceiveExactly(SocketHandle socket, void* buffer, std::size_t count, const Deadline& deadline);
