/*
 * Answers the pinpad's relay requests: it decodes their fixed little-endian fields, calls the
 * remote-host functions and replies with an int32 result. Field offsets start at 1, because Has
 * rejects offset 0. Each handler first checks that the reply has room for the 4-byte result and
 * refuses the request otherwise. A request shorter than its fields gets -1 without reaching the
 * socket code. The receive handler reads straight into the reply buffer behind the result slot,
 * then writes the result in front of the data.
 */
#include "relay_requests.h"

#include <algorithm>
#include <cstring>

#include "common/program.h"
#include "config/log.h"
#include "common/little_endian.h"
#include "output/remote_host.h"

namespace {

constexpr std::size_t kResultSize = 4;
// With the 4-byte result in front, 8188 received bytes make an 8192-byte payload. The service's
// 8192 make 8196.
constexpr std::size_t kDesktopReceiveRoom = 8188;
constexpr std::size_t kServiceReceiveRoom = 8192;
// Relayed messages carry card numbers and PIN blocks that no shape betrays: only their head
// (lengths, message type) is dumped, and that masked.
constexpr std::size_t kRelayDumpBytes = 16;

RequestOutcome ReplyWithResult(const RequestFields& request, std::int32_t result, ReplyBuilder& reply) {
    reply.BuildInt32(request.Type(), result);
    return RequestOutcome::Reply;
}

// The fixed fields of the request are all there; logs the refusal when they are not.
bool HasFields(const char* name, const RequestFields& request, std::size_t needed) {
    // Has counts from offset 1, so needed is the size of the fields that start there.
    if (request.Has(1, needed)) return true;
    LogMessage("Error: %s request too short (%d bytes)", name, static_cast<int>(request.Length()));
    return false;
}

void LogRelayDump(const std::uint8_t* data, int count) {
    const auto size = static_cast<std::size_t>(count);
    // At most 16 bytes are dumped. For example, 300 sent bytes dump 16 and log "284 more".
    LogHexDump(data, std::min(size, kRelayDumpBytes));
    if (size > kRelayDumpBytes) LogDetail("(%d more bytes not shown)", static_cast<int>(size - kRelayDumpBytes));
}

}  // namespace

std::size_t MaxReceivePayload(std::size_t replyCapacity) {
    const std::size_t room = IsDesktopProgram() ? kDesktopReceiveRoom : kServiceReceiveRoom;
    // A capacity too small for even the overhead and the result gives 0, where the unsigned
    // subtraction below would wrap.
    if (replyCapacity < kPacketOverhead + kResultSize) return 0;
    // In the desktop program, a large capacity allows 8188. A smaller capacity allows whatever
    // remains after the overhead and 4.
    return std::min(room, replyCapacity - kPacketOverhead - kResultSize);
}

RequestOutcome HandleConnectRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply) {
    // This check comes before any side effect, so a refused request never connects, closes, sends
    // or reads.
    if (!reply.Fits(kResultSize)) return RequestOutcome::Refused;
    LogDetail(" ****** Connect_remote_host ****** ");
    int result = -1;
    if (HasFields("Connect_remote_host", request, sizeof(RemoteHostRequest))) {
        RemoteHostRequest host;
        // memcpy reads the 104 bytes without assuming the packet's alignment.
        std::memcpy(&host, request.At(1), sizeof host);
        result = ConnectRemoteHost(output, host);
    }
    LogDetail("Result: %d", result);
    return ReplyWithResult(request, result, reply);
}

RequestOutcome HandleDisconnectRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply) {
    if (!reply.Fits(kResultSize)) return RequestOutcome::Refused;
    int result = -1;
    // The handle is the 4 bytes at offset 1.
    if (HasFields("Remote_host_disconnect", request, kResultSize)) {
        const int handle = request.Int32(1);
        LogDetail("****** Remote_host_disconnect (%d) ******", handle);
        result = DisconnectRemoteHost(output, handle);
    }
    return ReplyWithResult(request, result, reply);
}

RequestOutcome HandleSendRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply) {
    if (!reply.Fits(kResultSize)) return RequestOutcome::Refused;
    LogDetail(" ****** Remote_host_send ****** ");
    int result = -1;
    if (HasFields("Remote_host_send", request, kResultSize)) {
        const int handle = request.Int32(1);
        // Everything after the handle, up to the fields' end, is the data to send, possibly zero
        // bytes.
        const std::uint8_t* data = request.At(1 + kResultSize);
        const std::size_t count = request.BytesFrom(1 + kResultSize);
        LogMessage("****** Remote_host_send to socket %d, size = %d ******", handle,
                   static_cast<int>(count));
        result = SendToRemoteHost(output, handle, data, count);
        // A result of 0 or less goes to the error branch.
        if (result > 0) {
            LogMessage("DATA: (expected = %d), (sent = %d)", static_cast<int>(count), result);
            // Only the bytes actually sent are dumped, not the whole request.
            LogRelayDump(data, result);
        } else {
            LogMessage("Error: Failed to send (%d)", result);
        }
    }
    LogDetail(" ****** Remote_host_send returns %d ****** ", result);
    return ReplyWithResult(request, result, reply);
}

RequestOutcome HandleReceiveRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply) {
    if (!reply.Fits(kResultSize)) return RequestOutcome::Refused;
    LogDetail(" ****** Remote_host_receive ****** ");
    // The handle and the wanted length, 8 bytes together, are required.
    if (!HasFields("Remote_host_receive", request, 2 * kResultSize)) return ReplyWithResult(request, -1, reply);
    const int handle = request.Int32(1);
    const std::int32_t asked = request.Int32(1 + kResultSize);
    // A negative asked length becomes 0. For example, asking for 20000 in the desktop program with
    // a large enough reply buffer gives 8188.
    const std::size_t maximum =
        std::min(static_cast<std::size_t>(std::max<std::int32_t>(asked, 0)), MaxReceivePayload(reply.Capacity()));

    // Received bytes go straight into the reply payload, behind the result.
    std::uint8_t* payload = reply.Payload();
    // The payload's first 4 bytes are left free for the result, which is written after the
    // receive.
    std::uint8_t* data = payload + kResultSize;
    const int result = ReceiveFromRemoteHost(output, handle, data, maximum);
    LogMessage("Host Receive");
    if (result < 0) {
        LogMessage("FAILED with error %d", result);
    } else {
        LogMessage("DATA: (expected / maximal = %d), (read = %d)", static_cast<int>(maximum), result);
        LogRelayDump(data, result);
    }
    // The result is written even when negative, so the pinpad sees the error code. Only a positive
    // result adds bytes.
    WriteInt32Le(result, payload);
    const std::size_t received = result > 0 ? static_cast<std::size_t>(result) : 0;
    // For example, 120 received bytes build a 124-byte payload, and -1 builds a 4-byte one.
    reply.Build(request.Type(), payload, kResultSize + received);
    return RequestOutcome::Reply;
}
