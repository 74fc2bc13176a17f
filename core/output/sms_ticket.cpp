#include "sms_ticket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/config_secrets.h"
#include "config/data_directory.h"
#include "config/log.h"
#include "output/sms_gateway.h"

namespace {

// One query value, every byte but the unreserved ones as %XX, so that '&', '#', '%', '+'
// and bytes above 127 reach the gateway as they are.
std::string Escaped(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (letterOrDigit || c == '-' || c == '.' || c == '_' || c == '~') {
            text += c;
        } else {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text;
}

// The text with its spaces as "+", as the gateway has always had them, and the rest escaped.
std::string EscapedText(const std::string& text) {
    std::string escaped;
    std::size_t start = 0;
    for (std::size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', start)) {
        escaped += Escaped(text.substr(start, space - start)) + "+";
        start = space + 1;
    }
    return escaped + Escaped(text.substr(start));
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

}  // namespace

std::string SmsGatewayHost() {
    const char* overridden = std::getenv("TERMBRIDGE_SMS_GATEWAY");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    const std::string configured = ReadMachineSetting("SMS_GATEWAY");
    return configured.empty() ? kDefaultSmsGateway : configured;
}

int SendSmsTicket(const std::string& number, std::string& text, const std::string& userName,
                  const std::string& password) {
    const std::string escapedText = EscapedText(text);
    std::replace(text.begin(), text.end(), ' ', '+');
    LogMessage("Sending SMS ticket to number %s", number.c_str());

    const std::string user = Escaped(userName);
    const std::string to = Escaped(number);
    std::string url;
    const int length = FormatUrl(url, user, Escaped(password), to, escapedText);
    if (length < 0 || static_cast<std::size_t>(length) >= kSmsUrlBufferSize) {
        LogMessage("Error: SMS request of %d characters is too long, not sent", length);
        return -1;
    }
    // The log may be read by more people than the account's owner.
    std::string shown;
    FormatUrl(shown, user, kSecretPlaceholder, to, escapedText);
    LogMessage("Full http: %s", shown.c_str());

    if (!SmsGatewayAnswered(url)) {
        LogMessage("Error: OpenURL doesn't work");
        return -1;
    }
    LogMessage("SMS ticket should have been sent");
    return 0;
}
