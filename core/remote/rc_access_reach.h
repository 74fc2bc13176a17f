#pragma once
// Whether the allow-list can admit anyone who can reach the listening addresses, and both
// settings as the server takes them, for TermbridgeService -check.

#include <string>

#include "remote/rc_access_settings.h"

// "127.0.0.1, ::1", or "every IPv4 address" when RC_LISTEN names none.
std::string RcListenText(const RcAccessSettings& settings);
// "192.168.1.0/24, 127.0.0.1/32", "any client" or "nobody".
std::string RcAllowText(const RcAccessSettings& settings);

// A warning when no client that can reach a listening address is ever admitted: loopback
// addresses only and no loopback network allowed, or no allowed network of a listening family.
// Empty when some client can be admitted, or when the lists themselves are faulty (warned of apart).
std::string RcAllowReachProblem(const RcAccessSettings& settings);
