#pragma once
// The one loopback TCP listener of the tests, and the reads and writes its peers use: a
// payment host, a network printer, an SMS gateway, a port taken by another instance.

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

// An owned file descriptor, closed on destruction.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_;
};

// Listens on 127.0.0.1; port 0 picks a free one.
class LoopbackListener {
public:
    explicit LoopbackListener(std::uint16_t port = 0);
    bool listening() const { return socket_.valid(); }
    std::uint16_t port() const { return port_; }
    // The next connection, or an invalid fd when none came within the wait.
    ScopedFd Accept(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Makes a waiting Accept, and every later one, return at once without a connection.
    void Wake();
    void Close() { socket_.reset(); }
    int fd() const { return socket_.get(); }

private:
    ScopedFd socket_;
    std::uint16_t port_ = 0;
};

// Reads until the text holds the marker, the peer closes or the wait ends.
std::string ReadUntil(int fd, const std::string& marker,
                      std::chrono::milliseconds wait = std::chrono::seconds(10));
// Reads until the peer closes or the wait ends.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds wait = std::chrono::seconds(10));
bool WriteAll(int fd, const std::string& bytes);

// Answers one HTTP request on the listener with the status and body; yields its request line.
std::future<std::string> ServeHttpOnce(LoopbackListener& listener, const std::string& status,
                                       const std::string& body = "OK");
