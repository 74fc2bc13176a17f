// One connected cash register: receive a whole request, answer it, repeat.

#include <chrono>
#include <vector>

#include "common/program.h"
#include "config/log.h"
#include "remote/rc_clients.h"
#include "remote/remote_state.h"
#include "remote/rc_message.h"
#include "remote/rc_server.h"
#include "remote/rc_log_budget.h"
#include "remote/rc_start_limit.h"

namespace {

enum class Receipt { Complete, Failed, BadLength };

using Clock = std::chrono::steady_clock;

// "Received Len" lines of one message; the rest are counted in one line.
constexpr int kLoggedSegments = 4;

// A message that moves money or changes the till: its lines are written whatever the budget.
bool AlwaysWritten(const std::vector<std::uint8_t>& request, std::size_t received) {
    if (received < kRcHeaderSize) return true;
    const RcRoles needed = RcRolesNeeded(request[kRcLengthFieldSize],
                                         RcPayload(request.data() + kRcHeaderSize, received - kRcHeaderSize));
    return needed != 0 && needed != kEveryRcRole;
}

// Between messages a client may stay silent for the long wait; once a message has begun, its
// rest must follow within the short one, so that a half-sent message cannot hold a seat.
// False when the short wait has passed.
bool WaitForRest(SocketHandle socket, Clock::time_point restDue) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(restDue - Clock::now());
    if (left.count() <= 0) return false;
    SetReceiveWait(socket, left);
    return true;
}

// Gathers the segments of one request until its announced length is in. A length field
// of 0 or one that could never fit the buffer ends the connection: without it the
// buffer would fill and the stream would lose its message boundaries.
Receipt ReceiveRequest(RemoteState& remote, SocketHandle socket, ByteStream& stream, std::vector<std::uint8_t>& buffer,
                       std::size_t& received, std::chrono::seconds messageDeadline) {
    LogMessage("Receiving\n");
    received = 0;
    std::size_t expected = 0;  // unknown until the length field is in
    Clock::time_point restDue{};
    bool waitShortened = false;
    int segments = 0;
    while (remote.RcRunning.load() == 1) {
        if (received > 0) {
            waitShortened = true;
            if (!WaitForRest(socket, restDue)) break;
        }
        const long count = stream.Receive(buffer.data() + received, buffer.size() - received);
        if (count <= 0 && received > 0 && Clock::now() >= restDue) break;
        if (count <= 0) {
            LogMessage("Socket %d - Client closed connection", static_cast<int>(socket));
            // Between two messages this is how every client leaves; inside one it is a fault.
            if (received == 0) {
                LogMessageFileOnly("Error: Socket %d - Read either nothing or timeout, retval = %d\n",
                                   static_cast<int>(socket), -1);
            } else {
                LogMessage("Error: Socket %d - Read either nothing or timeout, retval = %d\n", static_cast<int>(socket),
                           -1);
            }
            return Receipt::Failed;
        }
        // A message sent a byte at a time must not write a line a byte.
        if (++segments <= kLoggedSegments) {
            LogMessage("Socket %d - Received Len: %d", static_cast<int>(socket), static_cast<int>(count));
        }
        if (received == 0) {
            MarkRcClientBusy(remote, socket);
            restDue = Clock::now() + messageDeadline;
        }
        received += static_cast<std::size_t>(count);
        if (expected == 0 && received >= kRcLengthFieldSize) {
            const std::uint32_t length = ReadRcLength(buffer.data());
            if (length == 0) {
                LogMessage("Error: Socket %d - Message without code, connection closed", static_cast<int>(socket));
                return Receipt::BadLength;
            }
            if (std::uint64_t{length} + kRcLengthFieldSize > buffer.size()) {
                LogMessage("Error: Socket %d - Message length %u does not fit the receive buffer, connection closed",
                           static_cast<int>(socket), length);
                return Receipt::BadLength;
            }
            expected = length + kRcLengthFieldSize;
        }
        if (expected != 0 && received >= expected) {
            if (segments > kLoggedSegments) {
                LogMessage("Socket %d - %d more segments received, %d bytes in all", static_cast<int>(socket),
                           segments - kLoggedSegments, static_cast<int>(received));
            }
            LogDetail("Message received completely. Length = %d, expected len = %d\n", static_cast<int>(received),
                      static_cast<int>(expected));
            if (waitShortened) SetReceiveWait(socket, std::chrono::milliseconds(kRcClientTimeoutMs));
            MarkRcClientAnswering(remote, socket);
            return Receipt::Complete;
        }
    }
    if (remote.RcRunning.load() != 1) return Receipt::Complete;
    StrikeRcClient(remote, socket);
    LogMessage("Error: Socket %d - Rest of the message not received within %d s, connection closed", static_cast<int>(socket),
               static_cast<int>(messageDeadline.count()));
    return Receipt::BadLength;
}

// One send call that gives up when the client does not take the reply within the deadline, so
// that a client that stops reading cannot hold its seat and thread for good.
long SendReplyWithin(ByteStream& stream, SocketHandle socket, const std::uint8_t* reply, std::size_t length,
                     std::chrono::seconds deadline) {
    SetSendWait(socket, deadline);
    return stream.Send(reply, length);
}

// false when the connection has to end.
bool AnswerRequest(RemoteState& remote, SocketHandle socket, RcConnection& connection,
                   const std::vector<std::uint8_t>& request, std::size_t received, std::vector<std::uint8_t>& reply,
                   std::chrono::seconds sendDeadline) {
    const bool desktop = IsDesktopProgram();
    LogDetail(desktop ? "Received message from ECR DLL (%d bytes):\n"
                      : "Received message from Remote Controll DLL (%d bytes):\n",
              static_cast<int>(received));
    if (!desktop) LogMessage("PROCESSING REQUEST FROM RC LIBRARY AT SOCKET %d", static_cast<int>(socket));

    std::size_t replyLength = 0;
    // A rejected message (more bytes than its length says) gets no reply: a client waiting for
    // one would wait for ever, so its connection ends and it knows at once.
    if (HandleRcMessage(remote, request.data(), received, reply.data(), replyLength, connection.client) != 0) {
        return false;
    }
    if (replyLength == 0) return true;
    LogDetail(desktop ? "Data to send to the ECR is %d bytes\n" : "Data to send to the RC library is %d bytes\n",
              static_cast<int>(replyLength));
    MarkRcClientSending(remote, socket);
    const long sent = SendReplyWithin(*connection.stream, socket, reply.data(), replyLength, sendDeadline);
    if (sent < 0 || static_cast<std::size_t>(sent) < replyLength) {
        StrikeRcClient(remote, socket);
        if (sent < 0) {
            LogMessage("error: send has returned error\n");
        } else {
            LogMessage("error: send send less than had to %d < %d\n", static_cast<int>(sent),
                       static_cast<int>(replyLength));
        }
        return false;
    }
    return true;
}

}  // namespace

void RcClientThread(RemoteState& remote, SocketHandle socket, std::chrono::seconds messageDeadline,
                    const IpAddress& peer, bool quiet, RcTransport transport) {
    // Until its first message is whole, a connection from an address whose failures are no
    // longer logged makes no lines: most such connections fail again.
    MuteLogOnThisThread(quiet);
    const RcStartLimit startLimit;
    if (!IsDesktopProgram()) LogMessage("Termbridge Product internal version %s", Program().versionText);
    LogMessage("*** Starting Client Comm thread on socket %d ***", static_cast<int>(socket));
    if (!SetReceiveWait(socket, std::chrono::milliseconds(kRcClientTimeoutMs))) {
        LogMessage("Error: setsockopt");
    } else {
        LogMessage("Set the client timout for %d mili seconds, after that period, if nothing comes, the thread is "
                   "closed automatically",
                   kRcClientTimeoutMs);
    }
    SetNoDelay(socket);

    std::vector<std::uint8_t> request(kRcBufferSize);
    std::vector<std::uint8_t> reply(kRcBufferSize);
    bool answered = false;
    RcLogBudget logBudget;
    RcConnection connection = OpenRcConnection(remote, socket, peer, transport, messageDeadline);
    bool failed = connection.stream == nullptr;
    while (!failed && remote.RcRunning.load() == 1) {
        MarkRcClientIdle(remote, socket);
        std::size_t received = 0;
        const Receipt receipt = ReceiveRequest(remote, socket, *connection.stream, request, received, messageDeadline);
        if (receipt == Receipt::BadLength) {
            failed = true;
            break;
        }
        if (receipt == Receipt::Failed || received == 0) {
            LogMessage("Overall message length is <= 0\n");
            failed = !answered;
            break;
        }
        if (quiet && !answered) {
            MuteLogOnThisThread(false);
            LogMessage("*** Client Comm thread on socket %d from %s: its first message is in ***", static_cast<int>(socket),
                       IpAddressText(peer).c_str());
        }
        answered = true;
        const RcLogTurn turn = logBudget.Next(AlwaysWritten(request, received), Clock::now());
        if (turn == RcLogTurn::FirstLeftOut) {
            LogMessage("Remote control: socket %d from %s sent %d messages within a minute; its reading messages "
                       "are left out of the log until the minute is over",
                       static_cast<int>(socket), IpAddressText(peer).c_str(), static_cast<int>(kRcLoggedMessagesPerMinute));
        }
        // Stays so through the next message's receipt, until that message is judged.
        MuteLogOnThisThread(turn != RcLogTurn::Write);
        if (!AnswerRequest(remote, socket, connection, request, received, reply, messageDeadline)) {
            failed = true;
            break;
        }
    }
    if (answered) MuteLogOnThisThread(false);
    LogMessage("*** ENDING Client Comm thread on socket %d ***", static_cast<int>(socket));
    MuteLogOnThisThread(false);
    connection.stream.reset();  // before its socket closes
    // Counted before the close, so that the peer's next connection is judged with it. One
    // closed to make room did not fail on its own account.
    if (failed && !quiet && !IsRcClientEvicted(remote, socket)) remote.failures.Count(peer);
    ReleaseRcClient(remote, socket);
}
