#pragma once
// The HTTP request to the SMS gateway; one implementation per platform.

#include <string>

// One GET of the URL within the SMS waits; true when the gateway sent a status line,
// whatever came after it.
bool SmsGatewayAnswered(const std::string& url);
