/*
 * Sends the same GET through WinINet and reports whether an HTTP status came back. InternetHandle
 * closes each handle when its scope ends, and because the request handle is declared after the
 * session, it is closed first.
 */
#include "sms_gateway.h"

#include <windows.h>
#include <wininet.h>

#include "output/sms_ticket.h"

namespace {

struct InternetHandle {
    explicit InternetHandle(HINTERNET opened) : handle(opened) {}
    ~InternetHandle() {
        if (handle != nullptr) InternetCloseHandle(handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET handle;
};

}  // namespace

bool SmsGatewayAnswered(const std::string& url) {
    // No proxy of the user's settings: the service runs without a user, and both builds
    // send the request the same way.
    const InternetHandle session(InternetOpenA("Termbridge", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (session.handle == nullptr) return false;
    DWORD connectWait = kSmsConnectWaitMs;
    DWORD requestWait = kSmsRequestWaitMs;
    // The waits are copied into DWORDs because InternetSetOptionA takes a pointer to the value;
    // send and receive share the whole-request wait.
    InternetSetOptionA(session.handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connectWait, sizeof connectWait);
    InternetSetOptionA(session.handle, INTERNET_OPTION_SEND_TIMEOUT, &requestWait, sizeof requestWait);
    InternetSetOptionA(session.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &requestWait, sizeof requestWait);
    // Opening the URL sends the request and reads the response headers; a failed connection or a
    // timeout gives a null handle.
    const InternetHandle request(InternetOpenUrlA(session.handle, url.c_str(), nullptr, 0,
                                                  INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
                                                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES,
                                                  0));
    if (request.handle == nullptr) return false;
    DWORD status = 0;
    DWORD size = sizeof status;
    // HTTP_QUERY_FLAG_NUMBER writes the status as a DWORD rather than as text.
    return HttpQueryInfoA(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
           status > 0;
}
