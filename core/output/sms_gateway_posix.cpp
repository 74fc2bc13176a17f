/*
 * Sends one GET to the SMS gateway through libcurl and reports whether any HTTP status came back.
 * NewRequest runs the global libcurl setup once per process and returns an easy handle that its
 * unique_ptr cleans up.
 */
#include "sms_gateway.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "output/sms_ticket.h"

namespace {

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The body is of no interest: stop at its first byte, the answer has arrived by then.
std::size_t StopAtBody(char*, std::size_t, std::size_t, void*) { return 0; }

std::unique_ptr<CURL, CurlFree> NewRequest() {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::unique_ptr<CURL, CurlFree>(curl_easy_init());
}

}  // namespace

bool SmsGatewayAnswered(const std::string& url) {
    const auto request = NewRequest();
    if (!request) return false;
    CURL* handle = request.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which matters when this runs off the main
    // thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kSmsConnectWaitMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kSmsRequestWaitMs);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, StopAtBody);
    // The result is ignored: StopAtBody makes the transfer end with a write error, but the status
    // line has already been read by then.
    curl_easy_perform(handle);

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // 0 means no response was parsed; a 404 or 500 still counts as answered.
    return status > 0;
}
