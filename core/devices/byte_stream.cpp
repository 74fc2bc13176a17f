/*
 * Moves an exact number of bytes through a ByteStream, looping over partial transfers. Before each
 * call it sets the socket's own send or receive wait to what is left of the deadline, so that one
 * blocking call cannot outlast it.
 */
#include "byte_stream.h"

#include <chrono>
#include <cstdint>

namespace {

// The socket's own wait, for the next call, from what is left of the deadline; false when
// nothing is left.
bool WaitUntil(SocketHandle socket, const Deadline& deadline, bool (*setWait)(SocketHandle, std::chrono::milliseconds)) {
    // A deadline that never passes sets a wait of 0 ms and always lets the call go on.
    if (deadline.IsNever()) {
        setWait(socket, std::chrono::milliseconds(0));
        return true;
    }
    const int left = deadline.PollTimeout();
    // Nothing left of the deadline: the caller reports a timeout without calling the stream.
    if (left <= 0) return false;
    setWait(socket, std::chrono::milliseconds(left));
    return true;
}

}  // namespace

IoResult StreamSendAll(ByteStream& stream, SocketHandle socket, const void* bytes, std::size_t count,
                       const Deadline& deadline) {
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        if (!WaitUntil(socket, deadline, SetSendWait)) return IoResult::Timeout;
        const int sent = stream.Send(next, count);
        // A send that moved nothing counts as a timeout when the deadline has passed meanwhile,
        // otherwise as a failure.
        if (sent <= 0) return deadline.Passed() ? IoResult::Timeout : IoResult::Failed;
        next += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return IoResult::Done;
}

IoResult StreamReceiveExactly(ByteStream& stream, SocketHandle socket, void* buffer, std::size_t count,
                              const Deadline& deadline) {
    auto* next = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        if (!WaitUntil(socket, deadline, SetReceiveWait)) return IoResult::Timeout;
        const int got = stream.Receive(next, count);
        // 0 is the peer closing, told apart from a failure or a wait that ran out.
        if (got == 0) return IoResult::Closed;
        if (got < 0) return deadline.Passed() ? IoResult::Timeout : IoResult::Failed;
        next += got;
        count -= static_cast<std::size_t>(got);
    }
    return IoResult::Done;
}
