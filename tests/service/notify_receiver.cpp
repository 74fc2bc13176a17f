/*
 * Stands in for systemd on the receiving end of a notify socket. The constructor makes a private
 * temporary directory and binds a datagram socket named "notify" inside it, and the destructor
 * closes the socket and deletes the directory. Receive waits with poll for one datagram. Take
 * sorts what arrives into two queues: watchdog health reports, recognised by "STATUS=Running; ",
 * and every other message, so that Next and NextHealth each return only their own kind and keep
 * the other kind for later. Drain sends a marker to the same socket and collects state messages
 * until the marker comes back, so reading ends without waiting out a timeout.
 */
#include "notify_receiver.h"


#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr const char* kMarker = "TEST-MARKER";

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path of sizeof sun_path bytes or
    // more is refused; the memcpy copies size() + 1 bytes to include the NUL.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

NotifyReceiver::NotifyReceiver() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-notify-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place in pattern's buffer, so afterwards pattern holds the
    // name of the directory it created.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    path_ = directory_ + "/notify";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path_);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("notify socket failed");
    }
}

NotifyReceiver::~NotifyReceiver() {
    if (fd_ >= 0) close(fd_);
    std::error_code ignored;
    // The error_code overload reports a failed removal into ignored instead of throwing from the
    // destructor.
    std::filesystem::remove_all(directory_, ignored);
}

namespace {

// The watchdog's periodic report, as opposed to a change of the service's state.
bool IsHealthReport(const std::string& message) { return message.find("STATUS=Running; ") != std::string::npos; }

}  // namespace

std::optional<std::string> NotifyReceiver::Next(std::chrono::milliseconds deadline) {
    return Take(states_, deadline, false);
}

std::optional<std::string> NotifyReceiver::NextHealth(std::chrono::milliseconds deadline) {
    return Take(health_, deadline, true);
}

std::optional<std::string> NotifyReceiver::Take(std::deque<std::string>& kept, std::chrono::milliseconds deadline,
                                                bool health) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // A message already queued for this kind is returned without touching the socket. Otherwise
    // each received message of the wanted kind is returned at once, and the other kind goes to the
    // other queue.
    while (kept.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The remaining time is worked out again on every pass, so the total wait stays within the
        // deadline. It is clamped at 0 because poll treats a negative timeout as waiting forever.
        auto message = Receive(std::max(left, std::chrono::milliseconds(0)));
        if (!message) return std::nullopt;
        if (IsHealthReport(*message) == health) return message;
        (health ? states_ : health_).push_back(std::move(*message));
    }
    std::string message = std::move(kept.front());
    kept.pop_front();
    return message;
}

std::optional<std::string> NotifyReceiver::Receive(std::chrono::milliseconds deadline) {
    pollfd wait{fd_, POLLIN, 0};
    // poll returns 1 only when the single descriptor is readable; a timeout (0) and an error (-1)
    // both give nullopt.
    if (poll(&wait, 1, static_cast<int>(deadline.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    // recv truncates a datagram longer than the 4096-byte buffer, and only the bytes it returned
    // are kept.
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::vector<std::string> NotifyReceiver::Drain() {
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path_);
    sendto(sender, kMarker, std::strlen(kMarker), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(sender);
    std::vector<std::string> messages;
    // The marker does not contain "STATUS=Running; ", so it arrives in the state queue behind
    // every earlier state message. The loop also ends if Next times out before the marker comes
    // back.
    for (auto message = Next(); message && *message != kMarker; message = Next()) messages.push_back(*message);
    return messages;
}
