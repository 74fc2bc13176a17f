#pragma once
// TCP connections opened on the pinpad's behalf (and for the network printer test).
// The relay never looks at the bytes it carries. Handles travel to the pinpad and back,
// so every operation acts only on sockets the relay itself opened and still holds.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

struct OutputState;

// Payload of a connect request, as it comes off the wire.
struct RemoteHostRequest {
    char hostName[101];       // name or dotted IPv4 address, NUL-terminated (not trusted to be)
    std::uint8_t portHigh;    // the port is big-endian on the wire
    std::uint8_t portLow;
    std::uint8_t timeoutBcd;  // receive time-out in seconds, two BCD digits
};
static_assert(sizeof(RemoteHostRequest) == 104);

// Sockets opened by the relay and not closed yet. A handle from the wire is any number the
// pinpad chose; only these may be used, or a stray value would reach the log file, the
// pinpad's own port or a listening socket. Those still held when the host ends are closed.
struct RelaySockets {
    RelaySockets() = default;
    ~RelaySockets();
    RelaySockets(const RelaySockets&) = delete;
    RelaySockets& operator=(const RelaySockets&) = delete;

    std::atomic<bool> started{false};  // the socket layer
    std::mutex lock;
    std::set<int> held;  // guarded by lock
};

// Longest wait for a TCP connect, and for a receive whose request asked for no time-out.
inline constexpr std::chrono::milliseconds kConnectWait{30'000};
inline constexpr std::chrono::milliseconds kLongestReceiveWait{180'000};
// Longest wait for the peer to take sent bytes.
inline constexpr std::chrono::milliseconds kSendWait{30'000};
// Connections the relay holds at once; the pinpad's sale needs one or two.
inline constexpr std::size_t kMaxRelaySockets = 16;

// Tens in the high nibble, units in the low one; nibbles above 9 are taken as they are.
std::chrono::milliseconds DecodeReceiveTimeout(std::uint8_t bcd);
// The wait actually applied to receives: the decoded time-out, or kLongestReceiveWait for none.
std::chrono::milliseconds EffectiveReceiveWait(std::uint8_t bcd);

// Handle (0 or more) of a connected socket, or -1.
int ConnectRemoteHost(OutputState& output, const RemoteHostRequest& request);
// The same, giving up on the connect after the wait.
int ConnectRemoteHostWithin(OutputState& output, const RemoteHostRequest& request, std::chrono::milliseconds wait);
// Closes every connection the relay still holds: the pinpad that opened them is gone.
void CloseRelaySockets(OutputState& output);
// The connections a given-up serial thread may still be inside: woken so its waits end, and
// left to it (closing a descriptor another thread still reads could hand it someone else's).
void WakeRelaySockets(OutputState& output);
// 0 after closing; -1 for a negative handle or one the relay does not hold.
int DisconnectRemoteHost(OutputState& output, int handle);
// What one send returned: bytes sent, or -1.
int SendToRemoteHost(OutputState& output, int handle, const std::uint8_t* bytes, std::size_t count);
// What one receive returned: bytes received, 0 when the peer closed, -1 on error or time-out.
int ReceiveFromRemoteHost(OutputState& output, int handle, std::uint8_t* buffer, std::size_t maximum);

// 0 when the socket layer is started (now or before), -1 when starting failed.
int StartSockets(OutputState& output);
// The serial thread calls this at every start, so the next connect starts sockets again.
void ResetSocketsStarted(OutputState& output);
