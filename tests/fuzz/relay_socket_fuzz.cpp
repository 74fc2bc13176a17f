// The relay's real socket layer over loopback: a connect to a listener of the target (the
// payment host), then the pinpad's sends and receives in the order the input gives, with the
// host's bytes in between, the host closing its side, and handles the relay never opened.
// Oracle: the host receives exactly what the relay sent; the relay receives the host's bytes
// in order, never more than asked and nothing after the host closed; a handle the relay does
// not hold is refused and leaves the connection as it was.
//
// Input: byte 0 is the receive time-out (two BCD digits), then records of [op][length][bytes]:
// op 0 relay sends the bytes; 1 the host sends them; 2 the relay receives at most length
// bytes (when the host has sent some, or closed); 3 the host closes its sending side;
// 4 a send, receive and close on the handle named by length.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "fuzz_host.h"
#include "loopback_pair.h"
#include "host/host_parts.h"
#include "output/output_state.h"
#include "output/remote_host.h"

namespace {

LoopbackListener& PaymentHost() {
    static LoopbackListener listener;
    return listener;
}

struct Connection {
    int relay = -1;  // the relay's handle
    int host = -1;   // the payment host's end
    std::deque<std::uint8_t> inFlight;  // sent by the host, not yet received by the relay
    bool hostClosed = false;
};

void RelaySends(Connection& c, const std::uint8_t* bytes, std::size_t size) {
    const int sent = SendToRemoteHost(Output(), c.relay, bytes, size);
    FUZZ_CHECK(sent == static_cast<int>(size));
    std::vector<std::uint8_t> got(size);
    FUZZ_CHECK(ReceiveExactly(c.host, got.data(), size));
    FUZZ_CHECK(size == 0 || std::memcmp(got.data(), bytes, size) == 0);
}

void HostSends(Connection& c, const std::uint8_t* bytes, std::size_t size) {
    if (c.hostClosed || size == 0) return;
    FUZZ_CHECK(SendAll(c.host, bytes, size));
    c.inFlight.insert(c.inFlight.end(), bytes, bytes + size);
}

void RelayReceives(Connection& c, std::size_t maximum) {
    // A receive with nothing on the way would wait for the time-out.
    if (maximum == 0 || (c.inFlight.empty() && !c.hostClosed)) return;
    std::vector<std::uint8_t> buffer(maximum);
    const int got = ReceiveFromRemoteHost(Output(), c.relay, buffer.data(), maximum);
    if (c.inFlight.empty()) {
        FUZZ_CHECK(got == 0);
        return;
    }
    FUZZ_CHECK(got > 0 && static_cast<std::size_t>(got) <= maximum);
    for (int i = 0; i < got; ++i) {
        FUZZ_CHECK(buffer[i] == c.inFlight.front());
        c.inFlight.pop_front();
    }
}

void StrangerHandle(const Connection& c, int handle) {
    if (handle == c.relay) return;
    std::uint8_t byte = 0x5A;
    FUZZ_CHECK(SendToRemoteHost(Output(), handle, &byte, 1) == -1);
    FUZZ_CHECK(ReceiveFromRemoteHost(Output(), handle, &byte, 1) == -1);
    FUZZ_CHECK(DisconnectRemoteHost(Output(), handle) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    PaymentHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    RemoteHostRequest request{};
    std::strcpy(request.hostName, "127.0.0.1");
    const std::uint16_t port = PaymentHost().Port();
    request.portHigh = static_cast<std::uint8_t>(port >> 8);
    request.portLow = static_cast<std::uint8_t>(port);
    request.timeoutBcd = data[0];

    Connection c;
    c.relay = ConnectRemoteHost(Output(), request);
    FUZZ_CHECK(c.relay >= 0);
    c.host = PaymentHost().Accept();
    FUZZ_CHECK(c.host >= 0);
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t op = data[at] % 5;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::uint8_t* bytes = data + at + 2;
        switch (op) {
            case 0: RelaySends(c, bytes, length); break;
            case 1: HostSends(c, bytes, length); break;
            case 2: RelayReceives(c, data[at + 1]); break;
            case 3:
                ::shutdown(c.host, SHUT_WR);
                c.hostClosed = true;
                break;
            case 4: StrangerHandle(c, data[at + 1]); break;
        }
        at += 2 + (op == 0 || op == 1 ? length : 0);
    }
    FUZZ_CHECK(DisconnectRemoteHost(Output(), c.relay) == 0);
    ::close(c.host);
    return 0;
}
