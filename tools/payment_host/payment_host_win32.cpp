/*
 * Does the same as the POSIX host on Winsock: RunPaymentHost starts the socket layer, binds a
 * loopback listener, reports its port and serves accepted connections one after another through
 * Serve. Sockets come from the devices helpers (OpenListeningSocket, CloseSocket, SocketHandle),
 * and start and listen failures become text through ListenFailure. Socket and SocketLayer release
 * what they got at scope end in reverse order. As a result, each client and the listener close
 * before the socket layer is stopped.
 */
#include "payment_host.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "devices/system_error.h"
#include "devices/tcp_socket.h"

namespace {

// One poll slice, so a wait notices the stop flag within about 200 ms.
constexpr int kPollMs = 200;
// A pinpad that neither sends nor closes is given up on after this long.
constexpr auto kConnectionLimit = std::chrono::seconds(60);

// Owns one SocketHandle from the devices layer and closes it with CloseSocket unless it is
// kNoSocket; get converts it to Winsock's SOCKET for the raw calls.
class Socket {
public:
    explicit Socket(SocketHandle socket) : socket_(socket) {}
    ~Socket() {
        if (socket_ != kNoSocket) CloseSocket(socket_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return static_cast<SOCKET>(socket_); }
    bool valid() const { return socket_ != kNoSocket; }

private:
    SocketHandle socket_;
};

// Starts the socket layer on construction and keeps the code it returned; StopSocketLayer runs
// only when that code was 0, so a failed start is never paired with a stop.
class SocketLayer {
public:
    SocketLayer() : error_(static_cast<std::uint32_t>(StartSocketLayer())) {}
    ~SocketLayer() {
        if (error_ == 0) StopSocketLayer();
    }
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
    std::uint32_t error() const { return error_; }

private:
    std::uint32_t error_;
};

// True when the socket became readable; false when stopped or nothing came before the limit.
bool WaitReadable(SOCKET socket, std::chrono::steady_clock::time_point limit, const std::atomic<bool>& stop) {
    // Unlike the POSIX version, any negative WSAPoll result ends the wait at once; the limit is
    // checked only between 200 ms slices.
    while (!stop.load() && std::chrono::steady_clock::now() < limit) {
        WSAPOLLFD entry{socket, POLLIN, 0};
        const int ready = WSAPoll(&entry, 1, kPollMs);
        if (ready > 0) return true;
        if (ready < 0) return false;
    }
    return false;
}

void Serve(SOCKET socket, const PaymentHostOptions& options, const std::function<void(const std::string&)>& progress,
           const std::atomic<bool>& stop) {
    // One limit covers the whole connection: the wait for the request and the hold afterwards
    // together end 60 s after Serve starts.
    const auto limit = std::chrono::steady_clock::now() + kConnectionLimit;
    char buffer[2048];
    if (!WaitReadable(socket, limit, stop)) return;
    // Only one recv: whatever arrives first counts as the request, and any later part is drained
    // by the hold loop below.
    const int got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) {
        progress("connection closed without a request");
        return;
    }
    // No send flag here; a failed send returns SOCKET_ERROR, which the progress line shows as 0
    // bytes.
    const int sent = send(socket, options.answer.data(), static_cast<int>(options.answer.size()), 0);
    progress("request of " + std::to_string(got) + " bytes, answered " + std::to_string(sent < 0 ? 0 : sent) +
             " bytes");
    // Held open until the pinpad closes: closing first would look like a broken host.
    while (WaitReadable(socket, limit, stop) && recv(socket, buffer, sizeof buffer, 0) > 0) {
    }
    // Also reported when the hold ended on stop or on the time limit, not only on a close.
    progress("connection closed");
}

// Wine has no texts for Winsock's codes; the number still tells what went wrong.
std::string ListenFailure(std::uint16_t port, std::uint32_t error) {
    // An empty text falls back to the bare code, giving a line such as "cannot listen on port
    // 9100: error 123".
    std::string text = SystemErrorText(error);
    if (text.empty()) text = "error " + std::to_string(error);
    return "cannot listen on port " + std::to_string(port) + ": " + text;
}

}  // namespace

int RunPaymentHost(const PaymentHostOptions& options, const std::function<void(const std::string&)>& progress,
                   const std::function<void(const std::string&)>& failure,
                   const std::atomic<bool>& stop) {
    // Must come before any socket call; being declared first, it is destroyed last, after the
    // listener and any client have closed.
    const SocketLayer layer;
    if (layer.error() != 0) {
        failure(ListenFailure(options.port, layer.error()));
        return 1;
    }
    // Exclusive use: Windows' SO_REUSEADDR would let a second host take over the port.
    Socket listener(OpenListeningSocket());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only, so no other machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    // The steps short-circuit, so the code read from WSAGetLastError belongs to whichever of bind
    // or listen failed first.
    if (!listener.valid() ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0) {
        failure(ListenFailure(options.port, static_cast<std::uint32_t>(WSAGetLastError())));
        return 1;
    }
    int length = sizeof address;
    // With port 0 the system picks the port at bind; getsockname reads it back so the printed line
    // names the real one.
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    progress("listening on 127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    // served counts only accepted connections, so a failed accept does not use up the number asked
    // for; with connections 0 the loop ends only when WaitReadable fails.
    for (int served = 0; options.connections == 0 || served < options.connections;) {
        if (!WaitReadable(listener.get(), std::chrono::steady_clock::time_point::max(), stop)) break;
        const SOCKET accepted = accept(listener.get(), nullptr, nullptr);
        // accept's INVALID_SOCKET is mapped to kNoSocket so that valid() and the destructor test
        // one failure value.
        Socket client(accepted == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(accepted));
        if (!client.valid()) continue;
        ++served;
        progress("connection " + std::to_string(served));
        // Serve blocks, so a later pinpad waits in the listen backlog of 4 until this one is done.
        Serve(client.get(), options, progress, stop);
    }
    return 0;
}
