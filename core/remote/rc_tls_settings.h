#pragma once
// The machine settings of the remote-control port's TLS: RC_TLS_CERT, RC_TLS_KEY, RC_TLS_CA
// (the host's certificate and key, the authority that signs the cash registers'), RC_TLS_PORT
// (20269) and RC_TLS_LISTEN (RC_LISTEN's addresses when not set). TLS is on when RC_TLS_CERT
// is set. RC_PLAIN=off leaves the plain port closed, so that only TLS clients come in.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "devices/tcp_socket.h"
#include "devices/tls_stream.h"

// A certificate ending within this many days is warned of.
inline constexpr int kRcTlsExpiryWarningDays = 30;

struct RcTlsSettings {
    bool wanted = false;
    TlsFiles files;
    std::uint16_t port = 0;                  // 0: RC_TLS_PORT is not a port
    std::vector<IpAddress> listenAddresses;  // empty: all IPv4 addresses
    bool listenSettingInvalid = false;
    bool plain = true;
};

RcTlsSettings ReadRcTlsSettings();

// The server's TLS context from the settings; nullptr and why when the files do not do.
TlsContextPtr LoadRcTlsContext(const RcTlsSettings& settings, std::string& error);

// What is wrong with them at the time now, one line each: files missing or refused, a
// certificate that has expired or ends within kRcTlsExpiryWarningDays.
std::vector<std::string> RcTlsSettingProblems(std::time_t now);
