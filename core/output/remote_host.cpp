/*
 * Opens, tracks and closes the TCP connections the pinpad asks for, keeping each handle it hands
 * out in a mutex-guarded set. A connect first starts the socket layer if needed, refuses once 16
 * handles are held, resolves the name to IPv4 and asks output.mayConnect. It then connects within
 * a deadline and sets the receive and send waits before adding the handle. Send, receive and
 * disconnect act only on handles in the set. CloseRelaySockets and WakeRelaySockets take the whole
 * set out under the lock, then act on each socket without holding it.
 */
#include "remote_host.h"

#include <string>

#include "common/fixed_field.h"
#include "config/log.h"
#include "devices/tcp_socket.h"
#include "output/output_state.h"

namespace {

bool Full(RelaySockets& relay) {
    std::lock_guard<std::mutex> guard(relay.lock);
    return relay.held.size() >= kMaxRelaySockets;
}

void Hold(RelaySockets& relay, int handle) {
    std::lock_guard<std::mutex> guard(relay.lock);
    relay.held.insert(handle);
}

bool IsHeld(RelaySockets& relay, int handle) {
    std::lock_guard<std::mutex> guard(relay.lock);
    return relay.held.count(handle) != 0;
}

// True when the handle was held; it no longer is.
bool Release(RelaySockets& relay, int handle) {
    std::lock_guard<std::mutex> guard(relay.lock);
    // erase returns the number removed, so a second disconnect of the same handle finds nothing
    // and gets false.
    return relay.held.erase(handle) != 0;
}

bool IsRelaySocket(RelaySockets& relay, int handle) {
    if (IsHeld(relay, handle)) return true;
    LogMessage("Error: socket %d is not a relay connection", handle);
    return false;
}

}  // namespace

std::chrono::milliseconds DecodeReceiveTimeout(std::uint8_t bcd) {
    // For example, 0x45 gives 45 s, and 0x1F gives 10 + 15 = 25 s.
    return std::chrono::seconds((bcd >> 4) * 10 + (bcd & 0x0F));
}

std::chrono::milliseconds EffectiveReceiveWait(std::uint8_t bcd) {
    const auto decoded = DecodeReceiveTimeout(bcd);
    // A decoded 0, from 0x00, means no time-out was asked for and becomes 180 s.
    return decoded.count() == 0 ? kLongestReceiveWait : decoded;
}

RelaySockets::~RelaySockets() {
    for (int handle : held) CloseSocket(handle);
}

int StartSockets(OutputState& output) {
    std::atomic<bool>& socketsStarted = output.relay.started;
    // Once the layer has started, later calls skip start-up until ResetSocketsStarted clears the
    // flag.
    if (socketsStarted.load()) return 0;
    const int code = StartSocketLayer();
    if (code != 0) {
        LogMessage("Error: WSAStartup failed: %d", code);
        return -1;
    }
    socketsStarted.store(true);
    return 0;
}

void ResetSocketsStarted(OutputState& output) { output.relay.started.store(false); }


int ConnectRemoteHost(OutputState& output, const RemoteHostRequest& request) {
    return ConnectRemoteHostWithin(output, request, kConnectWait);
}

int ConnectRemoteHostWithin(OutputState& output, const RemoteHostRequest& request, std::chrono::milliseconds wait) {
    // One less than the field's size is read, so the name is at most 100 characters even when no
    // NUL ends the field.
    const std::string hostName = FieldText(request.hostName, sizeof request.hostName - 1);  // at most 100

    LogMessage("ConnectRemoteHost");
    LogMessage("Host name: %s", hostName.c_str());
    LogMessage("Host port: %02X%02X", request.portHigh, request.portLow);
    StartSockets(output);  // a failure is logged there; the lookup then fails in its turn
    if (Full(output.relay)) {
        LogMessage("Error: %d relay connections open, no more", static_cast<int>(kMaxRelaySockets));
        return -1;
    }

    // For example, portHigh 0x1F and portLow 0x90 give 31 * 256 + 144 = 8080.
    const auto port = static_cast<std::uint16_t>(request.portHigh * 256 + request.portLow);
    std::uint32_t address = 0;
    if (!ResolveIpv4(hostName.c_str(), address)) {
        LogMessage("Error: gethostbyname returns NULL");
        return -1;
    }
    if (!output.mayConnect(address, port)) return -1;  // logged by the rule
    // The handle travels as int32; Windows keeps its handles within 32 bits, so that
    // 32-bit and 64-bit processes can share them.
    const int handle = static_cast<int>(OpenTcpSocket());
    if (handle < 0) {
        LogMessage("Error: socket opening error");
        return -1;
    }
    // On failure the socket is closed here, because it has not been added to the set yet.
    if (!ConnectTcpSocket(handle, address, port, Deadline::In(wait))) {
        LogMessage("connect error");
        CloseSocket(handle);
        return -1;
    }
    SetReceiveWait(handle, EffectiveReceiveWait(request.timeoutBcd));
    SetSendWait(handle, kSendWait);
    // The handle is added only after the connect and both waits, so each handle in the set was
    // connected when it was added.
    Hold(output.relay, handle);
    return handle;
}

void CloseRelaySockets(OutputState& output) {
    std::set<int> held;
    {
        std::lock_guard<std::mutex> guard(output.relay.lock);
        // Swapping leaves the set empty, so later requests with these handles are refused, and the
        // closing happens without holding the lock.
        held.swap(output.relay.held);
    }
    for (int handle : held) CloseSocket(handle);
    if (!held.empty()) LogMessage("Relay: %d connections the pinpad left open closed", static_cast<int>(held.size()));
}

void WakeRelaySockets(OutputState& output) {
    std::set<int> held;
    {
        std::lock_guard<std::mutex> guard(output.relay.lock);
        held.swap(output.relay.held);
    }
    // These handles leave the set but are not closed.
    for (int handle : held) WakeSocket(handle);
    if (!held.empty()) LogMessage("Relay: %d connections of a given-up link woken and left to it", static_cast<int>(held.size()));
}

int DisconnectRemoteHost(OutputState& output, int handle) {
    if (handle < 0) {
        LogMessage("Error: socket to close is < 0");
        return -1;
    }
    // The handle is removed from the set before it is closed, so no request can use it afterwards.
    if (!Release(output.relay, handle)) {
        LogMessage("Error: socket %d is not a relay connection", handle);
        return -1;
    }
    CloseSocket(handle);
    return 0;
}

int SendToRemoteHost(OutputState& output, int handle, const std::uint8_t* bytes, std::size_t count) {
    if (!IsRelaySocket(output.relay, handle)) return -1;
    return SendOnce(handle, bytes, count);
}

int ReceiveFromRemoteHost(OutputState& output, int handle, std::uint8_t* buffer, std::size_t maximum) {
    // A handle that is not held gives -1 without touching any socket.
    const int result = IsRelaySocket(output.relay, handle) ? ReceiveOnce(handle, buffer, maximum) : -1;
    LogDetail("Remote host send %d bytes of data:", result);
    return result;
}
