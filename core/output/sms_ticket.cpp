#include "sms_ticket.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "config/data_directory.h"
#include "config/log.h"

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

// One query value, every byte but the unreserved ones as %XX, so that '&', '#', '%', '+'
// and bytes above 127 reach the gateway as they are.
std::string Escaped(CURL* handle, const std::string& value) {
    char* escaped = curl_easy_escape(handle, value.data(), static_cast<int>(value.size()));
    if (escaped == nullptr) return std::string();
    std::string text = escaped;
    curl_free(escaped);
    return text;
}

// The text with its spaces as "+", as the gateway has always had them, and the rest escaped.
std::string EscapedText(CURL* handle, const std::string& text) {
    std::string escaped;
    std::size_t start = 0;
    for (std::size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', start)) {
        escaped += Escaped(handle, text.substr(start, space - start)) + "+";
        start = space + 1;
    }
    return escaped + Escaped(handle, text.substr(start));
}

// The scheme and host of the request: plain HTTP unless the setting names its scheme.
std::string GatewayBase() {
    const std::string gateway = SmsGatewayHost();
    if (gateway.rfind("https://", 0) == 0 || gateway.rfind("http://", 0) == 0) return gateway;
    return "http://" + gateway;
}

// -1 when the URL does not fit kSmsUrlBufferSize, else its length.
int FormatUrl(std::string& url, const std::string& user, const std::string& password, const std::string& number,
              const std::string& text) {
    char buffer[kSmsUrlBufferSize];
    const int length = std::snprintf(buffer, sizeof buffer, "%s/sendsms.php?USER=%s&PASS=%s&TO=%s&MSG=%s",
                                     GatewayBase().c_str(), user.c_str(), password.c_str(), number.c_str(),
                                     text.c_str());
    url = buffer;
    return length;
}

// True when the gateway sent a status line, whatever came after it.
bool GatewayAnswered(CURL* handle, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kSmsConnectWaitMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kSmsRequestWaitMs);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, StopAtBody);
    curl_easy_perform(handle);

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status > 0;
}

}  // namespace

std::string SmsGatewayHost() {
    const char* overridden = std::getenv("TERMBRIDGE_SMS_GATEWAY");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    const std::string configured = ReadMachineSetting("SMS_GATEWAY");
    return configured.empty() ? kDefaultSmsGateway : configured;
}

int SendSmsTicket(const std::string& number, std::string& text, const std::string& userName,
                  const std::string& password) {
    const auto request = NewRequest();
    const std::string escapedText = request ? EscapedText(request.get(), text) : std::string();
    std::replace(text.begin(), text.end(), ' ', '+');
    LogMessage("Sending SMS ticket to number %s", number.c_str());
    if (!request) {
        LogMessage("Error: OpenURL doesn't work");
        return -1;
    }

    CURL* handle = request.get();
    const std::string user = Escaped(handle, userName);
    const std::string to = Escaped(handle, number);
    std::string url;
    const int length = FormatUrl(url, user, Escaped(handle, password), to, escapedText);
    if (length < 0 || static_cast<std::size_t>(length) >= kSmsUrlBufferSize) {
        LogMessage("Error: SMS request of %d characters is too long, not sent", length);
        return -1;
    }
    // The log may be read by more people than the account's owner.
    std::string shown;
    FormatUrl(shown, user, "****", to, escapedText);
    LogMessage("Full http: %s", shown.c_str());

    if (!GatewayAnswered(handle, url)) {
        LogMessage("Error: OpenURL doesn't work");
        return -1;
    }
    LogMessage("SMS ticket should have been sent");
    return 0;
}
