// A cash register's byte stream on the remote-control port, through the real listener and
// client thread: reassembly of the length-prefixed requests from pieces, every message code,
// START TRANS and SET CONFIGURATION. The link is given to the server as a stub (the pinpad's
// port is not reached); the configuration file is a directory and a SET never names a
// printer that would be connected, so no printer test reaches an address from the input.
//
// Input: byte 0 sets the size of the pieces each request is sent in; the rest is the stream.
// Like a cash register, the target sends one request and waits for its answer before the
// next. A length field the server must refuse (0, or more than its buffer) and a request cut
// short by the end are sent as they are; the server then ends the connection.
// Oracle: every whole request is answered by one message with its code, within the buffer.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/program.h"
#include "config/host_config.h"
#include "fuzz_host.h"
#include "loopback_pair.h"
#include "host/host_parts.h"
#include "output/output_state.h"
#include "output/printer_test.h"
#include "remote/rc_protocol.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

// A printer test reads the file (a directory here, so it finds no printer) but may take the
// record a SET publishes in between: a SET names only printers that are never connected.
void KeepPrinterTestAtHome(std::vector<std::uint8_t>& request) {
    constexpr std::size_t kBlockAt = kRcHeaderSize + 1;
    if (request[kRcLengthFieldSize] != MESSAGE_SEND_CONFIGURATION || request.size() < kBlockAt + sizeof(HostConfig) ||
        request[kRcHeaderSize] != kRcConfigSet) {
        return;
    }
    HostConfig config;
    std::memcpy(&config, request.data() + kBlockAt, sizeof config);
    constexpr PrinterKind kHarmless[] = {PrinterKind::None, PrinterKind::WindowsDefault, PrinterKind::ExternalEcr};
    config.printerType = static_cast<std::int32_t>(kHarmless[static_cast<std::uint32_t>(config.printerType) % 3]);
    std::memcpy(request.data() + kBlockAt, &config, sizeof config);
}

bool SendInPieces(int socket, const std::uint8_t* data, std::size_t size, std::size_t piece) {
    for (std::size_t at = 0; at < size; at += piece) {
        if (!SendAll(socket, data + at, std::min(piece, size - at))) return false;
    }
    return true;
}

// One answer to a request with this code; false when the server closed instead.
bool ReceiveAnswer(int socket, std::uint8_t code) {
    std::uint8_t header[kRcHeaderSize];
    if (!ReceiveExactly(socket, header, sizeof header)) return false;
    const std::uint32_t length = ReadRcLength(header);
    FUZZ_CHECK(length >= 1 && length + kRcLengthFieldSize <= kRcBufferSize);
    FUZZ_CHECK(header[kRcLengthFieldSize] == code);
    static std::vector<std::uint8_t> payload(kRcBufferSize);
    FUZZ_CHECK(ReceiveExactly(socket, payload.data(), length - 1));
    return true;
}

void Converse(int socket, const std::uint8_t* data, std::size_t size, std::size_t piece) {
    std::size_t at = 0;
    while (at < size) {
        const std::size_t left = size - at;
        if (left < kRcHeaderSize) break;
        const std::uint32_t length = ReadRcLength(data + at);
        const bool refused = length == 0 || std::uint64_t{length} + kRcLengthFieldSize > kRcBufferSize;
        if (refused || length + kRcLengthFieldSize > left) break;
        const std::size_t whole = length + kRcLengthFieldSize;
        std::vector<std::uint8_t> request(data + at, data + at + whole);
        KeepPrinterTestAtHome(request);
        if (!SendInPieces(socket, request.data(), whole, piece)) return;
        if (!ReceiveAnswer(socket, data[at + kRcLengthFieldSize])) return;
        at += whole;
    }
    // What is left (a refused length, a torn request) goes as it is, then the end of the stream.
    SendInPieces(socket, data + at, size - at, piece);
    ::shutdown(socket, SHUT_WR);
    std::uint8_t rest[256];
    while (ReceiveExactly(socket, rest, 1)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    const std::string config = FuzzDataDir() + "/" + Program().configFileName;
    ::unlink(config.c_str());
    ::mkdir(config.c_str(), 0700);
    Remote().link = LinkControl{[] {}, [] {}, [] { return false; }};
    ::setenv("TERMBRIDGE_RC_PORT", std::to_string(UnusedLoopbackPort()).c_str(), 1);
    if (InitRcServer(Remote()) != 0) FuzzFailure("remote-control server did not start");
    StartRcServer(Remote());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] < 0x80 ? data[0] % 8 + 1 : kRcBufferSize;
    const int socket = ConnectLoopback(RcServerPort());
    FUZZ_CHECK(socket >= 0);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Converse(socket, data + 1, size - 1, piece);
    ::close(socket);
    // The client thread, a link stopper or a printer test may still be ending; each input
    // starts with none, and what they hold is not taken for a leak.
    WaitForRcWorkers(Remote());
    WaitForPrinterTests(Output());
    return 0;
}
