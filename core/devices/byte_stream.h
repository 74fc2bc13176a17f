#pragma once
// A connected TCP socket as a stream of bytes, with or without TLS on it: what the
// remote-control server and the cash-register client send and receive through, so that
// neither knows which of the two it holds. The stream never closes its socket: its owner does.
// Results as SendOnce / ReceiveOnce: > 0 bytes moved, 0 the peer closed, < 0 failed or the
// socket's wait passed.

#include <cstddef>

#include "devices/deadline.h"
#include "devices/tcp_socket.h"

class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual int Send(const void* bytes, std::size_t count) = 0;
    virtual int Receive(void* buffer, std::size_t maximum) = 0;
};

// The socket as it is.
class PlainStream final : public ByteStream {
public:
    explicit PlainStream(SocketHandle socket) : socket_(socket) {}
    int Send(const void* bytes, std::size_t count) override { return SendOnce(socket_, bytes, count); }
    int Receive(void* buffer, std::size_t maximum) override { return ReceiveOnce(socket_, buffer, maximum); }

private:
    SocketHandle socket_;
};

// All the bytes, or why not, by the deadline; the socket's waits are set to what is left of it
// before each call, and left so.
IoResult StreamSendAll(ByteStream& stream, SocketHandle socket, const void* bytes, std::size_t count,
                       const Deadline& deadline);
IoResult StreamReceiveExactly(ByteStream& stream, SocketHandle socket, void* buffer, std::size_t count,
                              const Deadline& deadline);
