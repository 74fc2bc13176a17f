/*
 * Runs the payment host on POSIX sockets. RunPaymentHost binds a listener to loopback only and
 * reports the port it really got. It then accepts one connection at a time and hands each to Serve
 * before accepting the next. Serve waits for the first message, sends options.answer once, then
 * reads and discards input until the peer closes, the minute runs out or stop is raised.
 * WaitReadable polls in 200 ms slices so a raised stop flag is seen quickly, and Fd closes each
 * descriptor when its scope ends.
 */
#include "payment_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// One poll slice, so a wait notices the stop flag within about 200 ms.
constexpr int kPollMs = 200;
// A pinpad that neither sends nor closes is given up on after this long.
constexpr auto kConnectionLimit = std::chrono::seconds(60);

// Owns one descriptor and closes it on destruction. A negative value, as a failed socket or accept
// gives, is kept but never closed, and copying is deleted so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// True when fd became readable; false when stopped or nothing came before the limit.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point limit, const std::atomic<bool>& stop) {
    // The limit is checked only between slices, so a wait can run past it by up to one 200 ms
    // poll.
    while (!stop.load() && std::chrono::steady_clock::now() < limit) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, kPollMs);
        if (ready > 0) return true;
        // EINTR from a signal only starts another slice; any other poll error ends the wait as if
        // nothing came.
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

void Serve(int fd, const PaymentHostOptions& options, const std::function<void(const std::string&)>& progress,
           const std::atomic<bool>& stop) {
    // One limit covers the whole connection: the wait for the request and the hold afterwards
    // together end 60 s after Serve starts.
    const auto limit = std::chrono::steady_clock::now() + kConnectionLimit;
    char buffer[2048];
    if (!WaitReadable(fd, limit, stop)) return;
    // Only one recv: whatever arrives first counts as the request, and any later part is drained
    // by the hold loop below.
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
        progress("connection closed without a request");
        return;
    }
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; send then returns -1,
    // which the progress line shows as 0 bytes.
    const ssize_t sent = send(fd, options.answer.data(), options.answer.size(), MSG_NOSIGNAL);
    progress("request of " + std::to_string(got) + " bytes, answered " + std::to_string(sent < 0 ? 0 : sent) +
             " bytes");
    // Held open until the pinpad closes: closing first would look like a broken host.
    while (WaitReadable(fd, limit, stop) && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    // Also reported when the hold ended on stop or on the time limit, not only on a close.
    progress("connection closed");
}

}  // namespace

int RunPaymentHost(const PaymentHostOptions& options, const std::function<void(const std::string&)>& progress,
                   const std::function<void(const std::string&)>& failure,
                   const std::atomic<bool>& stop) {
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    const int reuse = 1;
    // SO_REUSEADDR lets the port be bound again while connections from an earlier run are still in
    // TIME_WAIT.
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only, so no other machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    if (listener.get() < 0 || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0) {
        failure(std::string("cannot listen on port ") + std::to_string(options.port) + ": " + std::strerror(errno));
        return 1;
    }
    // With port 0 the system picks the port at bind; getsockname reads it back so the printed line
    // names the real one.
    socklen_t length = sizeof address;
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    progress("listening on 127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    // served counts only accepted connections, so a failed accept does not use up the number asked
    // for; with connections 0 the loop ends only when WaitReadable fails.
    for (int served = 0; options.connections == 0 || served < options.connections;) {
        // time_point::max() sets no deadline, so only stop or a poll error ends this wait.
        if (!WaitReadable(listener.get(), std::chrono::steady_clock::time_point::max(), stop)) break;
        Fd client(accept(listener.get(), nullptr, nullptr));
        if (client.get() < 0) continue;
        ++served;
        progress("connection " + std::to_string(served));
        // Serve blocks, so a second pinpad waits in the listen backlog of 4 until this one is
        // done.
        Serve(client.get(), options, progress, stop);
    }
    return 0;
}
