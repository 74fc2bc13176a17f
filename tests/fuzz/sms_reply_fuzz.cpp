// The SMS gateway's side: a loopback stand-in for the gateway answers the ticket's HTTP request
// with the input's bytes and closes, and the number, text, user and password of the request
// come from the input too.
// Oracle: the call ends with 0 or -1, 0 whenever the answer begins with a status line and -1
// when nothing came back; whatever the fields hold, the request the gateway gets is one GET
// line of three parts with the fields encoded, followed by headers.
//
// Input: bytes 0-3 are the lengths (each taken modulo 64) of the number, the text, the user
// and the password that follow; the rest is the gateway's answer.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz_host.h"
#include "loopback_pair.h"
#include "output/sms_ticket.h"

namespace {

LoopbackListener& Gateway() {
    static LoopbackListener listener;
    return listener;
}

// The request's head, up to its blank line; empty when the peer closed first.
std::string ReadRequestHead(int socket) {
    std::string head;
    char byte = 0;
    while (head.size() < 16384 && ::recv(socket, &byte, 1, 0) == 1) {
        head += byte;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
    }
    return std::string();
}

void CheckRequestLine(const std::string& head) {
    const std::size_t end = head.find("\r\n");
    FUZZ_CHECK(end != std::string::npos);
    const std::string line = head.substr(0, end);
    FUZZ_CHECK(line.rfind("GET /sendsms.php?USER=", 0) == 0);
    FUZZ_CHECK(std::count(line.begin(), line.end(), ' ') == 2);
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    FUZZ_CHECK(line.compare(line.size() - 9, 9, " HTTP/1.1") == 0);
}

// Answers the one request of this input, if one comes before the call has ended.
void Serve(const std::string& answer, const std::atomic<bool>& callEnded) {
    pollfd wait{Gateway().Socket(), POLLIN, 0};
    while (::poll(&wait, 1, 10) == 0) {
        if (callEnded.load()) return;
    }
    const int socket = Gateway().Accept();
    FUZZ_CHECK(socket >= 0);
    const std::string head = ReadRequestHead(socket);
    if (!head.empty()) {
        CheckRequestLine(head);
        SendAll(socket, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    }
    ::close(socket);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    ::setenv("TERMBRIDGE_SMS_GATEWAY", ("127.0.0.1:" + std::to_string(Gateway().Port())).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::string fields[4];
    std::size_t at = 4;
    for (int i = 0; i < 4; ++i) {
        const std::size_t length = std::min<std::size_t>(data[i] % 64, size - at);
        fields[i].assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    const std::string answer(reinterpret_cast<const char*>(data + at), size - at);

    std::atomic<bool> callEnded{false};
    std::thread gateway([&] { Serve(answer, callEnded); });
    const int result = SendSmsTicket(fields[0], fields[1], fields[2], fields[3]);
    callEnded.store(true);
    gateway.join();
    FUZZ_CHECK(result == 0 || result == -1);
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) FUZZ_CHECK(result == 0);
    if (answer.empty()) FUZZ_CHECK(result == -1);
    return 0;
}
