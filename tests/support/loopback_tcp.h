#pragma once
// The one loopback TCP listener of the tests, and the reads and writes its peers use: a
// payment host, a network printer, an SMS gateway, a port taken by another instance. Built
// on the core's socket layer, so that the same helpers serve the Windows tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "devices/tcp_socket.h"

// An owned socket, closed on destruction.
class ScopedSocket {
public:
    explicit ScopedSocket(SocketHandle socket = kNoSocket) : socket_(socket) {}
    ~ScopedSocket() { reset(); }
    ScopedSocket(ScopedSocket&& other) noexcept : socket_(other.release()) {}
    ScopedSocket& operator=(ScopedSocket&& other) noexcept;
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;

    SocketHandle get() const { return socket_; }
    bool valid() const { return socket_ != kNoSocket; }
    SocketHandle release();
    void reset(SocketHandle socket = kNoSocket);

private:
    SocketHandle socket_;
};

// Listens on 127.0.0.1; port 0 picks a free one. Keeps the socket layer started while it lives.
class LoopbackListener {
public:
    explicit LoopbackListener(std::uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return socket_.valid(); }
    std::uint16_t port() const { return port_; }
    // The next connection, or an invalid socket when none came within the wait.
    ScopedSocket Accept(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Makes a waiting Accept, and every later one, return at once without a connection.
    void Wake() { woken_.store(true); }
    void Close() { socket_.reset(); }

private:
    bool layerStarted_ = false;
    ScopedSocket socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> woken_{false};
};

// Reads until the text holds the marker, the peer closes or the wait ends.
std::string ReadUntil(SocketHandle socket, const std::string& marker,
                      std::chrono::milliseconds wait = std::chrono::seconds(10));
// Reads until the peer closes or the wait ends.
std::string ReadUntilClosed(SocketHandle socket, std::chrono::milliseconds wait = std::chrono::seconds(10));
bool WriteAll(SocketHandle socket, const std::string& bytes);

// Answers one HTTP request on the listener with the status and body; yields its request line.
std::future<std::string> ServeHttpOnce(LoopbackListener& listener, const std::string& status,
                                       const std::string& body = "OK");
