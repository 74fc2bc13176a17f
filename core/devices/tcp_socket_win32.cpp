/*
 * Implements the socket calls over Winsock, matching the POSIX behaviour where Winsock differs.
 * Sockets come from NewSocket, which stops child processes from inheriting them, and listeners
 * claim their port for exclusive use. SendAll, ReceiveExactly and connects make the socket
 * non-blocking for the call, wait with WSAPoll on the deadline, and then make it blocking again.
 * Waking uses shared state: WakeSocket records the handle in a process-wide set under a mutex,
 * AcceptOnAny checks that set between 100 ms poll slices, and CloseSocket removes the handle.
 * StartSocketLayer must succeed before the other calls.
 */
#include "tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <set>

namespace {

// Winsock has no way to make a waiting poll return from another thread, so accepts wait in
// slices and look here between them.
constexpr int kWakeCheckMs = 100;

// Holds the handles that WakeSocket has marked and that are not yet closed. The mutex guards the
// set because WakeSocket runs while another thread waits in AcceptOnAny.
struct WokenSockets {
    std::mutex lock;
    std::set<SocketHandle> sockets;
};

// A function-local static is built on first use, thread-safely, and is shared by every caller in
// the process.
WokenSockets& Woken() {
    static WokenSockets woken;
    return woken;
}

bool IsWoken(SocketHandle socket) {
    std::lock_guard<std::mutex> guard(Woken().lock);
    return Woken().sockets.count(socket) != 0;
}

// SocketHandle holds the SOCKET value unchanged, so this cast and the one in Handle undo each
// other.
SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

SocketHandle Handle(SOCKET socket) {
    // INVALID_SOCKET is mapped to kNoSocket explicitly rather than through the cast.
    return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket);
}

bool SetBlocking(SocketHandle socket, bool blocking) {
    // FIONBIO takes nonzero to mean non-blocking, the reverse of the blocking argument.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(Native(socket), FIONBIO, &nonBlocking) == 0;
}

// 1 ready, 0 the deadline passed, -1 failed.
int WaitReady(SocketHandle socket, short events, const Deadline& deadline) {
    WSAPOLLFD entry{Native(socket), events, 0};
    // Error or hang-up flags on the entry also count as ready; the call that follows reports them.
    const int ready = WSAPoll(&entry, 1, deadline.PollTimeout());
    return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
}

// A connect that gives up at the deadline; the socket is left blocking either way.
bool ConnectWithin(SocketHandle socket, const sockaddr* address, int size, const Deadline& deadline) {
    if (!SetBlocking(socket, false)) return false;
    bool connected = connect(Native(socket), address, size) == 0;
    // Winsock reports a pending non-blocking connect as WSAEWOULDBLOCK where POSIX uses
    // EINPROGRESS. WaitReady returns 1 for any outcome, so SO_ERROR decides whether the connect
    // succeeded.
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK && WaitReady(socket, POLLOUT, deadline) == 1) {
        int error = 0;
        int errorSize = sizeof error;
        connected = getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &errorSize) == 0 &&
                    error == 0;
    }
    // Blocking is restored either way; a socket that failed to connect stays open for the caller
    // to close.
    return SetBlocking(socket, true) && connected;
}

// Winsock lengths are int, so larger counts are capped and the loops in SendAll and ReceiveExactly
// move the rest on later passes. For example, 3,000,000,000 bytes first asks for 2,147,483,647.
int Chunk(std::size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }

// Sockets are not inherited by the processes we start.
SocketHandle NewSocket(int family, int type, int protocol) {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the handle out of child processes from the moment the
    // socket is created.
    const SOCKET socket = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return Handle(socket);
}

// Windows' SO_REUSEADDR would let a second program take over the port; exclusive use keeps
// it ours while we listen.
void ClaimPort(SocketHandle socket) {
    const BOOL on = TRUE;
    // Set before any bind, since exclusive use has to be claimed before the port is bound.
    setsockopt(Native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

bool SetWait(SocketHandle socket, int option, std::chrono::milliseconds wait) {
    // Winsock takes the wait as a DWORD of milliseconds rather than a timeval. The count is
    // clamped into 0..MAXDWORD before the cast, so 1500 ms stays 1500.
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(wait.count(), 0, MAXDWORD));
    return setsockopt(Native(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

}  // namespace

int StartSocketLayer() {
    WSADATA data{};
    // Asks for Winsock 2.2. The nonzero result is itself the error code, and only a 0 result needs
    // a matching StopSocketLayer.
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void StopSocketLayer() { WSACleanup(); }

bool ResolveIpv4(const char* name, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The AF_INET hint makes ai_addr a sockaddr_in. Only the first result is used, and address is
    // untouched on failure.
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

SocketHandle OpenTcpSocket() { return NewSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

bool ConnectTcpSocket(SocketHandle socket, std::uint32_t address, std::uint16_t port, const Deadline& deadline) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    return ConnectWithin(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer, deadline);
}

SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, const Deadline& deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) return kNoSocket;
    SocketHandle connected = kNoSocket;
    // Addresses are tried in order until one connects, all under the same deadline.
    for (const addrinfo* address = addresses; address != nullptr && connected == kNoSocket;
         address = address->ai_next) {
        const SocketHandle socket = NewSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (socket == kNoSocket) continue;
        if (ConnectWithin(socket, address->ai_addr, static_cast<int>(address->ai_addrlen), deadline)) {
            connected = socket;
        } else {
            // closesocket rather than CloseSocket: this handle never reached a caller, so it
            // cannot be in the woken set.
            closesocket(Native(socket));
        }
    }
    freeaddrinfo(addresses);
    return connected;
}

SocketHandle OpenListeningSocket() {
    const SocketHandle socket = NewSocket(AF_INET, SOCK_STREAM, 0);
    // Exclusive use takes the place of the SO_REUSEADDR that the POSIX version sets.
    if (socket != kNoSocket) ClaimPort(socket);
    return socket;
}

bool ListenOnSocket(SocketHandle socket, int backlog) { return listen(Native(socket), backlog) == 0; }

bool ParseIpAddress(const std::string& text, IpAddress& address) {
    IpAddress parsed;
    // IPv4 first, which fills bytes 0-3 and leaves the rest zero; address is written only on
    // success.
    if (inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) != 1) {
        if (inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()) != 1) return false;
        parsed.v6 = true;
    }
    address = parsed;
    return true;
}

std::string IpAddressText(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

SocketHandle OpenListeningSocketFor(const IpAddress& address) {
    if (!address.v6) return OpenListeningSocket();
    const SocketHandle socket = NewSocket(AF_INET6, SOCK_STREAM, 0);
    if (socket == kNoSocket) return kNoSocket;
    ClaimPort(socket);
    const DWORD on = 1;
    // Winsock takes this option as a DWORD.
    setsockopt(Native(socket), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    return socket;
}

bool BindToAddress(SocketHandle socket, const IpAddress& address, std::uint16_t port) {
    if (address.v6) {
        sockaddr_in6 bound{};
        bound.sin6_family = AF_INET6;
        bound.sin6_port = htons(port);
        std::copy(address.bytes.begin(), address.bytes.end(), bound.sin6_addr.s6_addr);
        return bind(Native(socket), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    std::copy_n(address.bytes.begin(), 4, reinterpret_cast<std::uint8_t*>(&bound.sin_addr.s_addr));
    return bind(Native(socket), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
}

SocketHandle AcceptOnAny(const std::vector<SocketHandle>& listeners, IpAddress& peer, std::size_t* which) {
    std::vector<WSAPOLLFD> entries;
    // POLLRDNORM is the event WSAPoll reports for a pending connection on a listener. Entries keep
    // the listeners' order, so an entry's index is also the index reported through which.
    for (SocketHandle listener : listeners) entries.push_back(WSAPOLLFD{Native(listener), POLLRDNORM, 0});
    int ready = 0;
    while (ready == 0) {
        // The woken set is checked before every slice, so a wake is noticed within about
        // kWakeCheckMs, 100 ms, even though WSAPoll does not return for it.
        if (std::any_of(listeners.begin(), listeners.end(), IsWoken)) return kNoSocket;
        ready = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), kWakeCheckMs);
    }
    // A failed poll ends the call the same way a wake does.
    if (ready < 0) return kNoSocket;
    for (const WSAPOLLFD& entry : entries) {
        if (entry.revents == 0) continue;
        sockaddr_storage from{};
        int size = sizeof from;
        const SOCKET accepted = accept(entry.fd, reinterpret_cast<sockaddr*>(&from), &size);
        if (accepted == INVALID_SOCKET) return kNoSocket;  // woken, or the client gave up before we took it
        // accept does not go through NewSocket, so inheritance is switched off here, after the
        // fact.
        SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
        IpAddress address;
        if (from.ss_family == AF_INET6) {
            const auto& six = reinterpret_cast<const sockaddr_in6&>(from);
            if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) {
                std::copy_n(six.sin6_addr.s6_addr + 12, 4, address.bytes.begin());
            } else {
                address.v6 = true;
                std::copy_n(six.sin6_addr.s6_addr, 16, address.bytes.begin());
            }
        } else {
            const auto& four = reinterpret_cast<const sockaddr_in&>(from);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&four.sin_addr.s_addr), 4, address.bytes.begin());
        }
        peer = address;
        if (which != nullptr) *which = static_cast<std::size_t>(&entry - entries.data());
        return Handle(accepted);
    }
    return kNoSocket;
}

void WakeSocket(SocketHandle socket) {
    {
        // The handle is recorded before shutdown, so AcceptOnAny sees the wake on its next slice
        // whatever shutdown does to a listener.
        std::lock_guard<std::mutex> guard(Woken().lock);
        Woken().sockets.insert(socket);
    }
    shutdown(Native(socket), SD_BOTH);
    // A receive already waiting is not ended by shutdown on Windows.
    CancelIoEx(reinterpret_cast<HANDLE>(Native(socket)), nullptr);
}

void CloseSocket(SocketHandle socket) {
    {
        std::lock_guard<std::mutex> guard(Woken().lock);
        Woken().sockets.erase(socket);  // the number may come back for a new socket
    }
    closesocket(Native(socket));
}

bool SetReceiveWait(SocketHandle socket, std::chrono::milliseconds wait) { return SetWait(socket, SO_RCVTIMEO, wait); }

bool SetSendWait(SocketHandle socket, std::chrono::milliseconds wait) { return SetWait(socket, SO_SNDTIMEO, wait); }

void SetNoDelay(SocketHandle socket) {
    const BOOL on = TRUE;
    setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Windows raises no signal for a peer that went away: a failed send is all it costs.
int SendOnce(SocketHandle socket, const void* bytes, std::size_t count) {
    // Without flags, a blocking socket waits up to the limit set by SetSendWait; -1 is
    // SOCKET_ERROR, with the reason in WSAGetLastError.
    return send(Native(socket), static_cast<const char*>(bytes), Chunk(count), 0);
}

int ReceiveOnce(SocketHandle socket, void* buffer, std::size_t maximum) {
    return recv(Native(socket), static_cast<char*>(buffer), Chunk(maximum), 0);
}

// The socket is non-blocking for the length of the call, so that the deadline governs the waits.
IoResult SendAll(SocketHandle socket, const void* bytes, std::size_t count, const Deadline& deadline) {
    // If the socket cannot be made non-blocking, nothing is sent and the mode stays as it was.
    if (!SetBlocking(socket, false)) return IoResult::Failed;
    const auto* next = static_cast<const char*>(bytes);
    IoResult result = IoResult::Done;
    while (count > 0) {
        const int sent = send(Native(socket), next, Chunk(count), 0);
        if (sent > 0) {
            next += sent;
            count -= static_cast<std::size_t>(sent);
            continue;
        }
        // The error is read at once, before WaitReady or SetBlocking can replace it.
        const int error = WSAGetLastError();
        if (sent < 0 && error == WSAEWOULDBLOCK) {
            const int ready = WaitReady(socket, POLLWRNORM, deadline);
            if (ready > 0) continue;
            result = ready == 0 ? IoResult::Timeout : IoResult::Failed;
            break;
        }
        // WSAESHUTDOWN also counts as Closed, so a send on a socket that WakeSocket shut down ends
        // as Closed.
        result = error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ? IoResult::Closed
                                                                                            : IoResult::Failed;
        break;
    }
    // Blocking is restored on every exit, timeouts and errors included, so later SendOnce calls
    // wait as usual; a failure to restore is not reported.
    SetBlocking(socket, true);
    return result;
}

IoResult ReceiveExactly(SocketHandle socket, void* buffer, std::size_t count, const Deadline& deadline) {
    if (!SetBlocking(socket, false)) return IoResult::Failed;
    auto* next = static_cast<char*>(buffer);
    IoResult result = IoResult::Done;
    while (count > 0) {
        const int got = recv(Native(socket), next, Chunk(count), 0);
        if (got > 0) {
            next += got;
            count -= static_cast<std::size_t>(got);
            continue;
        }
        // An orderly close by the peer gives Closed even partway through; the bytes already read
        // stay in buffer.
        if (got == 0) {
            result = IoResult::Closed;
            break;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            const int ready = WaitReady(socket, POLLRDNORM, deadline);
            if (ready > 0) continue;
            result = ready == 0 ? IoResult::Timeout : IoResult::Failed;
            break;
        }
        // Only a reset or an abort gives Closed; any other error, WSAESHUTDOWN included, gives
        // Failed.
        result = error == WSAECONNRESET || error == WSAECONNABORTED ? IoResult::Closed : IoResult::Failed;
        break;
    }
    // Blocking is restored after every outcome, the same as in SendAll.
    SetBlocking(socket, true);
    return result;
}

// WSAGetLastError is kept per thread, so this must run on the thread that called BindToAddress,
// before any other Winsock call.
bool BindFoundPortTaken() { return WSAGetLastError() == WSAEADDRINUSE; }
