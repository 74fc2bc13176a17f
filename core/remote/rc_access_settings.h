#pragma once
// The machine settings that decide who reaches the remote-control port and how long a client
// may hold a connection. Read when the server is initialised.

#include <chrono>
#include <string>
#include <vector>

#include "config/number_setting.h"
#include "devices/tcp_socket.h"
#include "remote/rc_allow_list.h"
#include "remote/rc_clients.h"

inline constexpr int kDefaultRcClientsPerAddress = 16;
// The rest of a message, once its first byte is in, must follow within this.
inline constexpr std::chrono::seconds kDefaultRcMessageDeadline{10};

inline constexpr NumberSetting kRcClientsPerAddressSetting{"RC_CLIENTS_PER_ADDRESS", kDefaultRcClientsPerAddress, 1,
                                                           kMaxRcClients};
inline constexpr NumberSetting kRcMessageTimeoutSetting{"RC_MESSAGE_TIMEOUT", kDefaultRcMessageDeadline.count(), 1,
                                                        3600};

struct RcAccessSettings {
    std::vector<IpAddress> listenAddresses;  // empty: all IPv4 addresses
    bool listenSettingInvalid = false;       // RC_LISTEN named no address that we understood
    RcAllowList allowed;
    int clientsPerAddress = kDefaultRcClientsPerAddress;
    std::chrono::seconds messageDeadline = kDefaultRcMessageDeadline;
};

// RC_LISTEN (addresses), RC_ALLOW (networks), RC_CLIENTS_PER_ADDRESS and
// RC_MESSAGE_TIMEOUT (seconds); what is missing or out of range takes its default.
RcAccessSettings ReadRcAccessSettings();

// What is wrong with those four settings, one line per setting; empty when nothing is.
std::vector<std::string> RcAccessSettingProblems();
