// A cash register's byte stream on the remote-control port, through the real listener and
// client thread: reassembly of the length-prefixed requests, every message code, START TRANS
// and SET CONFIGURATION. The link is given to the server as a stub (the pinpad's port is not
// reached); the configuration file is a directory, so no SET ever reaches a printer test with
// an address from the input. Oracle: the replies are whole messages, each with a request's
// length, within the buffer.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/program.h"
#include "fuzz_host.h"
#include "loopback_pair.h"
#include "remote/rc_protocol.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

void CheckReplies(const std::vector<std::uint8_t>& replies) {
    std::size_t at = 0;
    while (at < replies.size()) {
        FUZZ_CHECK(replies.size() - at >= kRcHeaderSize);
        const std::uint32_t length = ReadRcLength(replies.data() + at);
        FUZZ_CHECK(length >= 1 && length + kRcLengthFieldSize <= kRcBufferSize);
        FUZZ_CHECK(replies.size() - at >= kRcLengthFieldSize + length);
        at += kRcLengthFieldSize + length;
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
    if (InitRcServer() != 0) FuzzFailure("remote-control server did not start");
    StartRcServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int socket = ConnectLoopback(RcServerPort());
    FUZZ_CHECK(socket >= 0);
    const std::vector<std::uint8_t> replies = Converse(socket, data, size);
    ::close(socket);
    CheckReplies(replies);
    return 0;
}
