/*
 * Implements the socket calls over POSIX sockets, poll and fcntl. Calls with a deadline never
 * block inside the system call; they wait in poll until the deadline instead. A connect switches
 * the socket to non-blocking and back again. SendAll and ReceiveExactly instead pass MSG_DONTWAIT
 * on each call and leave the socket's flags alone. Every socket is created close-on-exec, calls
 * interrupted with EINTR are repeated, and AcceptOnAny waits with no timeout until a client
 * arrives or WakeSocket shuts a listener down.
 */
#include "tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Splits milliseconds into whole seconds and microseconds for SO_RCVTIMEO/SO_SNDTIMEO: 2500 ms
// gives tv_sec 2 and tv_usec 500000, and 0 gives a zero timeval, which the socket takes as no
// limit.
timeval ToTimeval(std::chrono::milliseconds wait) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    return tv;
}

// Reads the flags first so that only O_NONBLOCK changes and the other file-status flags are kept.
bool SetBlocking(int socket, bool blocking) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(socket, F_SETFL, wanted) == 0;
}

// 1 ready, 0 the deadline passed, -1 failed.
int WaitReady(int socket, short events, const Deadline& deadline) {
    // A signal restarts the poll. Any returned state of the single entry, error or hang-up flags
    // included, counts as 1, and the send or recv that follows reports the actual fault.
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, deadline.PollTimeout());
        if (ready < 0 && errno == EINTR) continue;
        return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
    }
}

// A connect that gives up at the deadline; the socket is left blocking either way.
bool ConnectWithin(int socket, const sockaddr* address, socklen_t size, const Deadline& deadline) {
    if (!SetBlocking(socket, false)) return false;
    // A non-blocking connect normally fails with EINPROGRESS; an immediate success skips the wait.
    bool connected = connect(socket, address, size) == 0;
    if (!connected && errno == EINPROGRESS && WaitReady(socket, POLLOUT, deadline) == 1) {
        int error = 0;
        socklen_t errorSize = sizeof error;
        // Writability only says the attempt has finished; SO_ERROR tells success from failure, so
        // a refused connect leaves error nonzero and connected false.
        connected = getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0;
    }
    // Blocking is restored after success, failure or timeout, and a failure to restore also gives
    // false. The socket stays open, and the caller must close it.
    return SetBlocking(socket, true) && connected;
}

// Counts above INT_MAX are reported as INT_MAX so the int result cannot turn negative; -1 and 0
// pass through unchanged.
int ClampToInt(ssize_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

}  // namespace

// Nothing to start on POSIX.
int StartSocketLayer() { return 0; }

void StopSocketLayer() {}

bool ResolveIpv4(const char* name, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The AF_INET hint makes ai_addr a sockaddr_in, so the cast holds. Only the first result is
    // used, and address is untouched on failure.
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

SocketHandle OpenTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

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
    // The port goes in as a decimal service string, so 8080 becomes "8080" and getaddrinfo fills
    // the port into each result.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) return kNoSocket;
    SocketHandle connected = kNoSocket;
    // Addresses are tried in resolver order until one connects, and each failed socket is closed.
    // All attempts share the one deadline, so time spent on an unanswering address is lost to the
    // ones after it.
    for (const addrinfo* address = addresses; address != nullptr && connected == kNoSocket;
         address = address->ai_next) {
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        if (ConnectWithin(fd, address->ai_addr, address->ai_addrlen, deadline)) {
            connected = fd;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(addresses);
    return connected;
}

SocketHandle OpenListeningSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

bool ListenOnSocket(SocketHandle socket, int backlog) { return listen(socket, backlog) == 0; }

bool ParseIpAddress(const std::string& text, IpAddress& address) {
    IpAddress parsed;
    if (inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) != 1) {
        if (inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()) != 1) return false;
        parsed.v6 = true;
    }
    address = parsed;
    return true;
}

std::string IpAddressText(const IpAddress& address) {
    // INET6_ADDRSTRLEN fits either family; if inet_ntop fails, the empty initial text is returned.
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

SocketHandle OpenListeningSocketFor(const IpAddress& address) {
    if (!address.v6) return OpenListeningSocket();
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    return fd;
}

// The bytes are already in network order and are copied as they are; IPv4 uses only the first 4.
// The socket's family must match address.v6, which OpenListeningSocketFor arranges.
bool BindToAddress(SocketHandle socket, const IpAddress& address, std::uint16_t port) {
    if (address.v6) {
        sockaddr_in6 bound{};
        bound.sin6_family = AF_INET6;
        bound.sin6_port = htons(port);
        std::copy(address.bytes.begin(), address.bytes.end(), bound.sin6_addr.s6_addr);
        return bind(socket, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    std::copy_n(address.bytes.begin(), 4, reinterpret_cast<std::uint8_t*>(&bound.sin_addr.s_addr));
    return bind(socket, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0;
}

SocketHandle AcceptOnAny(const std::vector<SocketHandle>& listeners, IpAddress& peer, std::size_t* which) {
    std::vector<pollfd> entries;
    // Entries keep the listeners' order, so an entry's index is also the index reported through
    // which.
    for (SocketHandle listener : listeners) entries.push_back(pollfd{static_cast<int>(listener), POLLIN, 0});
    int ready;
    do {
        // There is no timeout: only a pending client, a fault on a listener or WakeSocket's
        // shutdown ends this wait.
        ready = poll(entries.data(), entries.size(), -1);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return kNoSocket;
    // Only the first ready listener is accepted on; other ready listeners stay ready for the next
    // call.
    for (const pollfd& entry : entries) {
        if (entry.revents == 0) continue;
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        int fd;
        do {
            fd = accept4(entry.fd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return kNoSocket;  // woken, or the client gave up before we took it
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
        return fd;
    }
    return kNoSocket;
}

// shutdown rather than close keeps the descriptor number valid while another thread may still be
// blocked on it.
void WakeSocket(SocketHandle socket) { shutdown(socket, SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { close(socket); }

bool SetReceiveWait(SocketHandle socket, std::chrono::milliseconds wait) {
    const timeval tv = ToTimeval(wait);
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool SetSendWait(SocketHandle socket, std::chrono::milliseconds wait) {
    const timeval tv = ToTimeval(wait);
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

void SetNoDelay(SocketHandle socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int SendOnce(SocketHandle socket, const void* bytes, std::size_t count) {
    ssize_t sent;
    // Without MSG_DONTWAIT this waits as long as the SO_SNDTIMEO set by SetSendWait allows; when
    // that wait runs out, the result is -1 with EAGAIN.
    do {
        sent = send(socket, bytes, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return ClampToInt(sent);
}

int ReceiveOnce(SocketHandle socket, void* buffer, std::size_t maximum) {
    ssize_t got;
    // Waits as long as SO_RCVTIMEO allows; 0 means the peer closed.
    do {
        got = recv(socket, buffer, maximum, 0);
    } while (got < 0 && errno == EINTR);
    return ClampToInt(got);
}

IoResult SendAll(SocketHandle socket, const void* bytes, std::size_t count, const Deadline& deadline) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // MSG_DONTWAIT keeps each send from blocking without changing the socket's flags, so the
        // deadline rather than SO_SNDTIMEO bounds the wait. A partial send moves next on and loops
        // for the rest.
        const ssize_t sent = send(socket, next, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            next += sent;
            count -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = WaitReady(socket, POLLOUT, deadline);
            if (ready == 0) return IoResult::Timeout;
            if (ready < 0) return IoResult::Failed;
            continue;
        }
        // EPIPE and ECONNRESET mean the peer is gone and give Closed; any other error gives
        // Failed.
        return errno == EPIPE || errno == ECONNRESET ? IoResult::Closed : IoResult::Failed;
    }
    return IoResult::Done;
}

IoResult ReceiveExactly(SocketHandle socket, void* buffer, std::size_t count, const Deadline& deadline) {
    auto* next = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = recv(socket, next, count, MSG_DONTWAIT);
        if (got > 0) {
            next += got;
            count -= static_cast<std::size_t>(got);
            continue;
        }
        // An orderly close gives Closed even partway through; the bytes already read stay in
        // buffer, but their count is not returned, so 3 of 8 bytes and then a close still gives
        // only Closed.
        if (got == 0) return IoResult::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int ready = WaitReady(socket, POLLIN, deadline);
            if (ready == 0) return IoResult::Timeout;
            if (ready < 0) return IoResult::Failed;
            continue;
        }
        return errno == ECONNRESET ? IoResult::Closed : IoResult::Failed;
    }
    return IoResult::Done;
}

// This reads errno, so it must run straight after BindToAddress with no call in between that can
// change errno.
bool BindFoundPortTaken() { return errno == EADDRINUSE; }
