#pragma once
// Plays systemd's side of the notify socket: a datagram socket in a private directory.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class NotifyReceiver {
public:
    NotifyReceiver();
    ~NotifyReceiver();
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;

    // What $NOTIFY_SOCKET names.
    const std::string& path() const { return path_; }

    // The next message about the service's state, or nothing when none came before the deadline.
    // The watchdog's health reports ("STATUS=Running; ...") come in between whenever they are
    // due; they are kept for NextHealth.
    std::optional<std::string> Next(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    std::optional<std::string> NextHealth(std::chrono::milliseconds deadline = std::chrono::seconds(20));

    // Sends a marker of our own and returns every message that came before it.
    std::vector<std::string> Drain();

private:
    std::optional<std::string> Take(std::deque<std::string>& kept, std::chrono::milliseconds deadline, bool health);
    std::optional<std::string> Receive(std::chrono::milliseconds deadline);

    std::deque<std::string> states_;
    std::deque<std::string> health_;
    std::string directory_;
    std::string path_;
    int fd_ = -1;
};
