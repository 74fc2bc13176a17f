/*
 * Runs each fake peer's listener on a thread that accepts one connection at a time and hands it to
 * the derived Serve, then closes it when Serve returns. Derived constructors call Start last and
 * derived destructors call Stop first, so the thread never calls Serve on a half-built or
 * half-destroyed object. Stop sets the stopping flag and wakes the listener, and ReadSome polls in
 * short slices, so a stop ends any wait within about 20 ms. The fakes keep what they received
 * under their own lock, since tests read it from another thread.
 */
#include "loopback_peers.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "devices/deadline.h"
#include "support/test_platform.h"

namespace {
// The longest any one ReadSome waits for its marker.
constexpr std::chrono::milliseconds kReadWait(5000);
// How soon a waiting peer notices Stop.
constexpr std::chrono::milliseconds kStopCheck(20);
}  // namespace

// Throws when the loopback listener could not bind or listen.
LoopbackPeer::LoopbackPeer() {
    if (!listener_.listening()) throw std::runtime_error("loopback listener failed");
}

LoopbackPeer::~LoopbackPeer() = default;

void LoopbackPeer::Start() { thread_ = std::thread([this] { Run(); }); }

// Does nothing when the thread never started or was already joined. Wake makes the pending Accept
// return at once, so join does not wait out its hour.
void LoopbackPeer::Stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    listener_.Wake();
    thread_.join();
}

// The ScopedSocket closes each connection when Serve returns; after Wake, Accept returns an
// invalid socket and the loop sees stopping_.
void LoopbackPeer::Run() {
    while (!stopping_.load()) {
        const ScopedSocket connection = listener_.Accept(std::chrono::hours(1));
        if (connection.valid()) Serve(connection.get());
    }
}

// With an empty marker the loop ends after the first bytes arrive; otherwise it ends once the
// marker appears anywhere in what has arrived so far.
std::string LoopbackPeer::ReadSome(SocketHandle socket, const std::string& marker) {
    std::string text;
    const Deadline deadline = Deadline::In(kReadWait);
    while (marker.empty() ? text.empty() : text.find(marker) == std::string::npos) {
        if (stopping_.load() || deadline.Passed()) break;
        // Waits at most 20 ms at a time, or less when the deadline is nearer, then rechecks
        // stopping and the deadline.
        if (!WaitReadable(socket, std::min(kStopCheck, std::chrono::milliseconds(deadline.PollTimeout())))) continue;
        char buffer[4096];
        const int got = ReceiveOnce(socket, buffer, sizeof buffer);
        // Zero or less means the peer closed or the read failed.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

FakePaymentHost::FakePaymentHost(std::string answer) : answer_(std::move(answer)) { Start(); }

std::vector<std::string> FakePaymentHost::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

// Records whatever arrives first as the request, answers with the fixed reply, then holds the
// connection until the peer closes, 5 seconds pass or the peer stops.
void FakePaymentHost::Serve(SocketHandle socket) {
    const std::string request = ReadSome(socket, "");
    {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(request);
    }
    WriteAll(socket, answer_);
    ReadSome(socket, "\x01never");  // until the relay closes the connection
}

FakeSmsGateway::FakeSmsGateway() { Start(); }

std::vector<std::string> FakeSmsGateway::RequestLines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

// Reads through the blank line that ends the headers and keeps only the text before the first CRLF
// (all of it when there is none), then answers 200 with body OK and closes.
void FakeSmsGateway::Serve(SocketHandle socket) {
    const std::string request = ReadSome(socket, "\r\n\r\n");
    {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
    }
    WriteAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
}
