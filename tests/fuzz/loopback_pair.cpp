#include "loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "fuzz_host.h"

namespace {

// Callers pass the port in host order; it is converted to network order here.
sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

LoopbackListener::LoopbackListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0: the kernel assigns a port, which getsockname then reads into port_.
    sockaddr_in address = LoopbackAddress(0);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 16) != 0) {
        // A failed socket, bind or listen aborts the run, so port_ is valid whenever the
        // constructor returns.
        FuzzFailure("no loopback listener");
    }
    socklen_t size = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
}

// Blocks until a connection arrives; the peer's address is not kept.
int LoopbackListener::Accept() { return ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC); }

int ConnectLoopback(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Closes the socket on a failed connect so the descriptor is not leaked.
        if (socket >= 0) ::close(socket);
        return -1;
    }
    return socket;
}

bool SendAll(int socket, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, which would
        // end the process.
        const ssize_t count = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        // A return of 0 for a nonzero length is also treated as failure, so the loop cannot spin
        // without progress.
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool ReceiveExactly(int socket, std::uint8_t* data, std::size_t size) {
    std::size_t received = 0;
    while (received < size) {
        pollfd wait{socket, POLLIN, 0};
        // The server answers within milliseconds; a minute without a byte is a hang. libFuzzer's
        // time-out alarm interrupts the wait every few seconds.
        const int ready = ::poll(&wait, 1, 60'000);
        // An interrupted poll starts the wait again with the full minute.
        if (ready < 0 && errno == EINTR) continue;
        // A result of 0 means the minute passed with no data.
        if (ready <= 0) FuzzFailure("no answer within a minute");
        const ssize_t count = ::recv(socket, data + received, size - received, 0);
        if (count < 0 && errno == EINTR) continue;
        // A return of 0 means the peer closed before size bytes arrived.
        if (count <= 0) return false;
        received += static_cast<std::size_t>(count);
    }
    return true;
}
