#include "loopback_tcp.h"

#include <algorithm>

#include "devices/deadline.h"
#include "support/test_platform.h"

// The self-check keeps a self-move from closing the handle it would then keep; otherwise the old
// handle is closed and the other's is taken.
ScopedSocket& ScopedSocket::operator=(ScopedSocket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// The caller owns the returned handle; this one is left empty.
SocketHandle ScopedSocket::release() {
    const SocketHandle socket = socket_;
    socket_ = kNoSocket;
    return socket;
}

// Closes any handle held before taking the new one.
void ScopedSocket::reset(SocketHandle socket) {
    if (socket_ != kNoSocket) CloseSocket(socket_);
    socket_ = socket;
}

namespace {

// Accept looks at Wake this often.
constexpr std::chrono::milliseconds kWakeCheck(20);

// Time left before the deadline, as a poll timeout in milliseconds.
std::chrono::milliseconds Left(const Deadline& deadline) { return std::chrono::milliseconds(deadline.PollTimeout()); }

}  // namespace

// On any failure listening() stays false and port() stays 0; the local ScopedSocket closes a
// half-set-up socket on the early return. With port 0, BoundPort reads back the port the system
// chose.
LoopbackListener::LoopbackListener(std::uint16_t port) {
    if (StartSocketLayer() != 0) return;
    layerStarted_ = true;
    IpAddress loopback;
    ParseIpAddress("127.0.0.1", loopback);
    ScopedSocket socket(OpenListeningSocketFor(loopback));
    if (!socket.valid() || !BindToAddress(socket.get(), loopback, port) || !ListenOnSocket(socket.get(), 8)) return;
    port_ = BoundPort(socket.get());
    socket_ = std::move(socket);
}

// The socket closes before the socket layer stops, and the layer is stopped only when this
// listener started it.
LoopbackListener::~LoopbackListener() {
    socket_.reset();
    if (layerStarted_) StopSocketLayer();
}

// Checks Wake before each slice, so a woken listener returns an invalid socket at once; the
// do-while polls once even for a zero wait.
ScopedSocket LoopbackListener::Accept(std::chrono::milliseconds wait) {
    const Deadline deadline = Deadline::In(wait);
    do {
        if (woken_.load() || !socket_.valid()) return ScopedSocket();
        if (WaitReadable(socket_.get(), std::min(kWakeCheck, Left(deadline)))) {
            IpAddress peer;
            return ScopedSocket(AcceptOnAny({socket_.get()}, peer));
        }
    } while (!deadline.Passed());
    return ScopedSocket();
}

// With an empty marker the loop condition is always true, so reading goes on until the peer closes
// or the wait ends; ReadUntilClosed uses this.
std::string ReadUntil(SocketHandle socket, const std::string& marker, std::chrono::milliseconds wait) {
    const Deadline deadline = Deadline::In(wait);
    std::string text;
    while (marker.empty() || text.find(marker) == std::string::npos) {
        if (!WaitReadable(socket, Left(deadline))) break;
        char chunk[4096];
        const int got = ReceiveOnce(socket, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

std::string ReadUntilClosed(SocketHandle socket, std::chrono::milliseconds wait) {
    return ReadUntil(socket, "", wait);
}

// Uses a fixed 10-second deadline and returns true only when every byte was sent.
bool WriteAll(SocketHandle socket, const std::string& bytes) {
    return SendAll(socket, bytes.data(), bytes.size(), Deadline::In(std::chrono::seconds(10))) == IoResult::Done;
}

// The listener is captured by reference and must outlive the future's task; status and body are
// copied. Returns "(no request)" when nothing connects within Accept's default wait.
std::future<std::string> ServeHttpOnce(LoopbackListener& listener, const std::string& status,
                                       const std::string& body) {
    return std::async(std::launch::async, [&listener, status, body] {
        const ScopedSocket client = listener.Accept();
        if (!client.valid()) return std::string("(no request)");
        const std::string request = ReadUntil(client.get(), "\r\n\r\n");
        WriteAll(client.get(), "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body);
        return request.substr(0, request.find("\r\n"));
    });
}
