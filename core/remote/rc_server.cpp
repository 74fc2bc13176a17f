#include "rc_server.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/program.h"
#include "common/thread_log_id.h"
#include "config/data_directory.h"
#include "config/log.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_clients.h"
#include "remote/rc_protocol.h"
#include "remote/rc_refusal_log.h"
#include "remote/remote_state.h"

namespace {

RcAccessSettings CurrentAccess(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.accessLock);
    return remote.access;
}

std::vector<SocketHandle> ListeningSockets(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.socketLock);
    std::vector<SocketHandle> sockets;
    if (remote.listener != kNoSocket) sockets.push_back(remote.listener);
    sockets.insert(sockets.end(), remote.otherListeners.begin(), remote.otherListeners.end());
    return sockets;
}

void CloseListeningSockets(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.socketLock);
    if (remote.listener != kNoSocket) CloseSocket(remote.listener);
    remote.listener = kNoSocket;
    for (SocketHandle socket : remote.otherListeners) CloseSocket(socket);
    remote.otherListeners.clear();
}

void CloseAll(const std::vector<SocketHandle>& sockets) {
    for (SocketHandle socket : sockets) CloseSocket(socket);
}

// Opens, binds and listens on every listen address (all IPv4 addresses unless RC_LISTEN
// names some); InitRcServer's result. A failure closes whatever it had opened: the desktop
// retries every 5 seconds.
int OpenListeners(const RcAccessSettings& settings, std::uint16_t port, std::vector<SocketHandle>& sockets) {
    if (port == 0) {
        LogMessage("Error: RC_PORT is not a port from 1 to 65535, the remote control does not listen");
        return -3;
    }
    if (settings.listenSettingInvalid) {
        LogMessage("Error: RC_LISTEN names no address to listen on");
        LogMessage("Error: Bind failed! Probably already an instance of Termbridge / TermbridgeService is running");
        return -3;
    }
    std::vector<IpAddress> addresses = settings.listenAddresses;
    if (addresses.empty()) addresses.push_back(IpAddress{});  // 0.0.0.0
    for (const IpAddress& address : addresses) {
        const SocketHandle socket = OpenListeningSocketFor(address);
        if (socket == kNoSocket) {
            LogMessage("Error: Invalid SOCKET for External communication");
            CloseAll(sockets);
            return -2;
        }
        sockets.push_back(socket);
        if (!BindToAddress(socket, address, port)) {
            if (!settings.listenAddresses.empty() && !BindFoundPortTaken()) {
                LogMessage("Error: cannot listen on %s (RC_LISTEN)", IpAddressText(address).c_str());
            }
            LogMessage("Error: Bind failed! Probably already an instance of Termbridge / TermbridgeService is running");
            CloseAll(sockets);
            return -3;
        }
        if (!ListenOnSocket(socket, kRcListenBacklog)) {
            LogMessage("Error: Listen failed! Probably already an instance of Termbridge / TermbridgeService is running");
            CloseAll(sockets);
            return -4;
        }
    }
    return 0;
}

struct AcceptedClient {
    SocketHandle socket = kNoSocket;
    IpAddress peer;
};

// The next client that the allow-list admits; refused ones are closed before anything of
// theirs is read, and logged sparingly.
AcceptedClient AcceptAdmissible(RemoteState& remote, const std::vector<SocketHandle>& listeners,
                                RcRefusalLog& refusals) {
    for (;;) {
        AcceptedClient client;
        client.socket = AcceptOnAny(listeners, client.peer);
        if (client.socket == kNoSocket || remote.RcRunning.load() != 1 ||
            CurrentAccess(remote).allowed.Admits(client.peer)) {
            return client;
        }
        CloseSocket(client.socket);
        refusals.Refused(client.peer);
    }
}

void LogEviction(const RcAdmission& admission, const std::string& peer) {
    const char* halfSent = admission.evictedSending ? "a connection that does not take its reply" : "a half-sent message";
    if (admission.addressFull && admission.evictedHalfSent) {
        LogMessage("Remote control clients from %s at the limit (%d): closing %s, socket %d, begun %lld s ago",
                   peer.c_str(), admission.addressLimit, halfSent, static_cast<int>(admission.evicted),
                   admission.evictedIdleSeconds);
    } else if (admission.evictedHalfSent) {
        LogMessage("Remote control clients at the limit (%d): closing %s, socket %d from %s, begun %lld s ago, to seat "
                   "a client from %s",
                   kMaxRcClients, halfSent, static_cast<int>(admission.evicted), admission.evictedPeer.c_str(),
                   admission.evictedIdleSeconds, peer.c_str());
    } else if (admission.addressFull) {
        LogMessage("Remote control clients from %s at the limit (%d): closing its longest idle connection, "
                   "socket %d, idle for %lld s",
                   peer.c_str(), admission.addressLimit, static_cast<int>(admission.evicted), admission.evictedIdleSeconds);
    } else {
        LogMessage("Remote control clients at the limit (%d): closing the longest idle connection, socket %d "
                   "from %s, idle for %lld s",
                   kMaxRcClients, static_cast<int>(admission.evicted), admission.evictedPeer.c_str(), admission.evictedIdleSeconds);
    }
}

void StartClientThread(RemoteState& remote, SocketHandle client, const IpAddress& peerAddress, bool quiet) {
    const std::string peer = IpAddressText(peerAddress);
    const RcAccessSettings access = CurrentAccess(remote);
    const RcAdmission admission = AdmitRcClient(remote, client, peerAddress, access.clientsPerAddress);
    if (admission.evicted != kNoSocket && !quiet) LogEviction(admission, peer);
    if (!admission.admitted) {
        if (quiet) {
            CloseSocket(client);
            return;
        }
        if (admission.addressFull) {
            LogMessage("Error: Too many remote control clients from %s (%d), connection on socket %d closed",
                       peer.c_str(), admission.addressLimit, static_cast<int>(client));
        } else {
            LogMessage("Error: Too many remote control clients (%d), connection on socket %d closed", kMaxRcClients,
                       static_cast<int>(client));
        }
        remote.failures.Count(peerAddress);
        CloseSocket(client);
        return;
    }
    EnterRcWorker(remote);
    try {
        std::thread thread([&remote, client, deadline = access.messageDeadline, peerAddress, quiet] {
            RcClientThread(remote, client, deadline, peerAddress, quiet);
            LeaveRcWorker(remote);
        });
        if (!quiet) LogMessage("Client thread ID = %04X", ThreadLogId(thread.get_id()));
        thread.detach();
    } catch (const std::system_error&) {
        LogMessage("ERROR: Client thread not created");
        ReleaseRcClient(remote, client);
        LeaveRcWorker(remote);
    }
}

// Said only when the administrator narrowed the defaults, so a default log reads as before.
void LogAccessSettings(const RcAccessSettings& settings) {
    for (const IpAddress& address : settings.listenAddresses) {
        LogMessage("*** Listening on address %s ***", IpAddressText(address).c_str());
    }
    if (settings.allowed.anyClient) return;
    std::string networks;
    for (const IpNetwork& network : settings.allowed.networks) {
        networks += (networks.empty() ? "" : ", ") + IpAddressText(network.address) + "/" +
                    std::to_string(network.prefixBits);
    }
    LogMessage("*** Clients admitted from %s ***", networks.empty() ? "nowhere" : networks.c_str());
}

}  // namespace

std::uint16_t RcServerPort() {
    const char* overridden = std::getenv("TERMBRIDGE_RC_PORT");
    const std::string text =
        overridden != nullptr && *overridden != '\0' ? std::string(overridden) : ReadMachineSetting("RC_PORT");
    if (text.empty()) return kRcDefaultPort;
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    const bool whole = std::isdigit(static_cast<unsigned char>(text.front())) != 0 && *end == '\0';
    return whole && port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

std::uint16_t RcListeningPort(RemoteState& remote) {
    {
        std::lock_guard<std::mutex> guard(remote.accessLock);
        if (remote.RcListenerState.load() > 0) return remote.boundPort;
    }
    return RcServerPort();
}

int InitRcServer(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.control);
    if (remote.RcListenerState.load() > 0) {
        LogMessage("Info:Remote process already intialized\n");
        return 0;
    }
    if (StartSocketLayer() != 0) return -1;
    RcAccessSettings settings = ReadRcAccessSettings();
    // Read once: the port bound is the port reported.
    const std::uint16_t port = RcServerPort();
    std::vector<SocketHandle> sockets;
    if (const int failed = OpenListeners(settings, port, sockets); failed != 0) {
        StopSocketLayer();
        return failed;
    }
    {
        std::lock_guard<std::mutex> accessGuard(remote.accessLock);
        remote.access = std::move(settings);
        remote.boundPort = port;
    }
    {
        std::lock_guard<std::mutex> socketGuard(remote.socketLock);
        remote.listener = sockets.front();
        remote.otherListeners.assign(sockets.begin() + 1, sockets.end());
    }
    remote.RcListenerState.store(1);
    return 0;
}

void ReloadRcAccessSettings(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.control);
    if (remote.RcListenerState.load() == 0) return;  // the next start reads them
    const RcAccessSettings settings = ReadRcAccessSettings();
    {
        std::lock_guard<std::mutex> accessGuard(remote.accessLock);
        RcAccessSettings& access = remote.access;
        if (settings.listenAddresses != access.listenAddresses || settings.listenSettingInvalid ||
            remote.boundPort != RcServerPort()) {
            LogMessage("Info: RC_PORT and RC_LISTEN changed; the listener keeps its port and addresses until the "
                       "service restarts");
        }
        access.allowed = settings.allowed;
        access.clientsPerAddress = settings.clientsPerAddress;
        access.messageDeadline = settings.messageDeadline;
    }
    LogAccessSettings(CurrentAccess(remote));
}

void StartRcServer(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.control);
    if (remote.RcListenerState.load() == 2) {
        LogMessage("Info: Remote process already running\n");
        return;
    }
    if (remote.RcListenerState.load() != 1) return;  // nothing bound to listen on
    // Set before the thread runs, so that a StopRcServer right behind cannot be undone by it.
    remote.RcListenerState.store(2);
    remote.RcRunning.store(1);
    try {
        remote.listenerThread = std::thread(RcListenerThread, std::ref(remote));
    } catch (const std::system_error&) {
        LogMessage("Error: Remote control thread not started");
        remote.RcRunning.store(0);
        remote.RcListenerState.store(1);
    }
}

void StopRcServer(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.control);
    remote.RcRunning.store(0);
    {
        std::lock_guard<std::mutex> socketGuard(remote.socketLock);
        if (remote.listener != kNoSocket) WakeSocket(remote.listener);
        for (SocketHandle socket : remote.otherListeners) WakeSocket(socket);
    }
    if (remote.listenerThread.joinable()) remote.listenerThread.join();
    CloseListeningSockets(remote);  // bound but never started
    WakeRcClients(remote);
    remote.RcListenerState.store(0);
}

void RcListenerThread(RemoteState& remote) {
    const std::vector<SocketHandle> listeners = ListeningSockets(remote);
    LogMessage("*** Remote Control Thread running ***\n");
    LogMessage("*** Listening at port %d ***\n", RcListeningPort(remote));
    LogAccessSettings(CurrentAccess(remote));
    if (!IsDesktopProgram()) LogMessage("*** Termbridge Product internal version %s ***", Program().versionText);

    RcRefusalLog refusals;
    std::string peer = "0.0.0.0";  // a failed accept leaves the last address standing
    // RcRunning is looked at after each accept only: a stop always shows as one more
    // "Connection from" line, whenever it comes. Refused clients make no lines of their own
    // here, and neither do clients from an address whose failed connections are no longer
    // logged (their loop line comes with the next client that is logged), so that neither a
    // scan of the port nor a flood of failing connections can flood the log.
    bool deferLoopLine = false;
    for (int loop = 1;; ++loop) {
        if (!deferLoopLine) LogMessage("R/C connections loop %d\n", loop);
        const AcceptedClient client = AcceptAdmissible(remote, listeners, refusals);
        const bool quiet = client.socket != kNoSocket && remote.RcRunning.load() == 1 &&
                           !remote.failures.Logs(client.peer);
        if (quiet) {
            StartClientThread(remote, client.socket, client.peer, true);
            deferLoopLine = true;
            continue;
        }
        if (deferLoopLine) LogMessage("R/C connections loop %d\n", loop);
        deferLoopLine = false;
        if (client.socket != kNoSocket) peer = IpAddressText(client.peer);
        LogMessage("Connection from %s", peer.c_str());
        if (remote.RcRunning.load() != 1) {
            if (client.socket != kNoSocket) CloseSocket(client.socket);
            break;
        }
        if (client.socket == kNoSocket) {
            // Out of handles, for example: no thread for a socket that is none, and no spinning.
            LogMessage("Error: accept failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        StartClientThread(remote, client.socket, client.peer, false);
    }
    LogMessage("Terminating the controll thread...");
    CloseListeningSockets(remote);
    StopSocketLayer();
}
