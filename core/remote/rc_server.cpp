/*
 * Runs the remote-control listener. InitRcServer opens the plain and TLS listening sockets and
 * stores them, with the access and security settings, in the caller's RemoteState. StartRcServer
 * then runs RcListenerThread, which accepts on all of them, closes clients the allow-list refuses
 * and gives each admitted socket to a detached client thread. StopRcServer clears RcRunning, wakes
 * the listeners, joins the thread and wakes the clients. RcListenerState is 0 when nothing is
 * bound, 1 when bound and 2 when running; control serializes these calls, accessLock guards
 * settings and security, and socketLock guards the socket handles.
 */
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

// Returns a copy taken under accessLock, so the caller reads consistent settings without holding
// the lock while a reload replaces fields.
RcAccessSettings CurrentAccess(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.accessLock);
    return remote.access;
}

// The plain listeners first, then the TLS ones.
std::vector<SocketHandle> ListeningSockets(RemoteState& remote, std::size_t& plainCount) {
    std::lock_guard<std::mutex> guard(remote.socketLock);
    std::vector<SocketHandle> sockets;
    if (remote.listener != kNoSocket) sockets.push_back(remote.listener);
    sockets.insert(sockets.end(), remote.otherListeners.begin(), remote.otherListeners.end());
    // plainCount is the split point of the returned vector: indexes below it are plain listeners,
    // the rest TLS, and AcceptAdmissible relies on this order to tag each client's transport. For
    // example, a primary listener, one other address and two TLS listeners give four sockets with
    // plainCount 2.
    plainCount = sockets.size();
    sockets.insert(sockets.end(), remote.tlsListeners.begin(), remote.tlsListeners.end());
    return sockets;
}

// Each handle is reset or cleared after closing, so a second call, from StopRcServer after the
// listener thread has already closed them, finds nothing left to close.
void CloseListeningSockets(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.socketLock);
    if (remote.listener != kNoSocket) CloseSocket(remote.listener);
    remote.listener = kNoSocket;
    for (SocketHandle socket : remote.otherListeners) CloseSocket(socket);
    remote.otherListeners.clear();
    for (SocketHandle socket : remote.tlsListeners) CloseSocket(socket);
    remote.tlsListeners.clear();
}

void CloseAll(const std::vector<SocketHandle>& sockets) {
    for (SocketHandle socket : sockets) CloseSocket(socket);
}

// Opens, binds and listens on every listen address (all IPv4 addresses unless RC_LISTEN
// names some); InitRcServer's result. A failure closes whatever it had opened: the desktop
// retries every 5 seconds.
int OpenListeners(const RcAccessSettings& settings, std::uint16_t port, std::vector<SocketHandle>& sockets) {
    // 0 is RcServerPort's value for a setting that is not a port, so no socket is opened at all.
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
    // With no RC_LISTEN addresses, one value-initialized address is used, which stands for every
    // IPv4 address.
    if (addresses.empty()) addresses.push_back(IpAddress{});  // 0.0.0.0
    for (const IpAddress& address : addresses) {
        const SocketHandle socket = OpenListeningSocketFor(address);
        if (socket == kNoSocket) {
            LogMessage("Error: Invalid SOCKET for External communication");
            CloseAll(sockets);
            return -2;
        }
        // The socket is kept before binding so that each failure path below closes it together
        // with those opened before.
        sockets.push_back(socket);
        if (!BindToAddress(socket, address, port)) {
            // The RC_LISTEN line is added only when the administrator named addresses and the port
            // was not found taken by another listener, since in that case the bind line that
            // follows already names the cause.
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

// The plain listeners unless RC_PLAIN=off, and the TLS ones when RC_TLS_CERT is set and its
// files load; InitRcServer's result. TLS that cannot start fails the start, as an address
// that cannot be listened on does: the port is never left more open than the settings say.
int OpenAllListeners(const RcAccessSettings& settings, std::uint16_t port, RcSecurity& security,
                     std::vector<SocketHandle>& sockets, std::vector<SocketHandle>& tlsSockets) {
    // Security is read before any socket opens, so a TLS file error returns with nothing to close.
    std::string error;
    if (!ReadRcSecurity(security, error)) {
        LogMessage("Error: the remote control's TLS cannot start: %s", error.c_str());
        return -3;
    }
    // With RC_PLAIN=off, sockets stays empty and only TLS listeners may open.
    if (security.tls.plain) {
        if (const int failed = OpenListeners(settings, port, sockets); failed != 0) return failed;
    }
    // No context means RC_TLS_CERT is unset, and the plain listeners alone are the result.
    if (security.tlsContext == nullptr) return 0;
    if (security.tls.port == 0) {
        LogMessage("Error: RC_TLS_PORT is not a port from 1 to 65535, the remote control does not listen");
        CloseAll(sockets);
        // Cleared after closing so that the caller never receives handles that are already closed.
        sockets.clear();
        return -3;
    }
    // The TLS listeners reuse OpenListeners with a settings object that carries only the TLS
    // addresses and their validity flag; OpenListeners reads nothing else from it.
    RcAccessSettings tlsListen;
    tlsListen.listenAddresses = security.tls.listenAddresses;
    tlsListen.listenSettingInvalid = security.tls.listenSettingInvalid;
    if (const int failed = OpenListeners(tlsListen, security.tls.port, tlsSockets); failed != 0) {
        CloseAll(sockets);
        sockets.clear();
        return failed;
    }
    return 0;
}

// The roles anew, and the TLS files when they load; a listener for TLS comes only with a start.
void ReloadRcSecurity(RemoteState& remote) {
    // The files are read before accessLock is taken, so loading them does not hold up connections
    // that read the access settings.
    RcSecurity security;
    std::string error;
    const bool loaded = ReadRcSecurity(security, error);
    std::lock_guard<std::mutex> accessGuard(remote.accessLock);
    const bool listening = remote.security.tlsContext != nullptr;
    // Roles are taken from the fresh read in every case; the context is replaced only when TLS is
    // already listening and the new files loaded, because TLS listeners open only in InitRcServer,
    // so switching TLS on or off is only logged.
    remote.security.roles = security.roles;
    if (!loaded) {
        LogMessage("Error: the remote control's TLS files were not reloaded: %s", error.c_str());
    } else if (listening && security.tlsContext != nullptr) {
        remote.security.tlsContext = security.tlsContext;
        LogMessage("Info: the remote control's TLS files reloaded");
    } else if (listening != (security.tlsContext != nullptr)) {
        LogMessage("Info: RC_TLS_CERT changed; TLS is started or ended when the service restarts");
    }
}

void LogTlsListening(RemoteState& remote, std::size_t plainCount) {
    std::lock_guard<std::mutex> accessGuard(remote.accessLock);
    // No context means no TLS listener; plainCount 0 then means RC_PLAIN=off left no plain
    // listener either.
    if (remote.security.tlsContext == nullptr) return;
    if (plainCount == 0) LogMessage("*** The plain port is closed (RC_PLAIN=off) ***");
    LogMessage("*** Listening for TLS clients at port %d ***", remote.security.tls.port);
}

// One accepted connection: its socket, the peer address and whether it came in on a plain or a TLS
// listener.
struct AcceptedClient {
    SocketHandle socket = kNoSocket;
    IpAddress peer;
    RcTransport transport = RcTransport::Plain;
};

// The next client that the allow-list admits; refused ones are closed before anything of
// theirs is read, and logged sparingly.
AcceptedClient AcceptAdmissible(RemoteState& remote, const std::vector<SocketHandle>& listeners,
                                std::size_t plainCount, RcRefusalLog& refusals) {
    // Loops only past refused clients; an accept failure (kNoSocket) or a stop is returned as it
    // is so that the listener thread can log it and act on it.
    for (;;) {
        AcceptedClient client;
        std::size_t which = 0;
        client.socket = AcceptOnAny(listeners, client.peer, &which);
        // which is the index into listeners; with plainCount 2, an accept on index 3 is a TLS
        // client.
        client.transport = which < plainCount ? RcTransport::Plain : RcTransport::Tls;
        // The allow-list is read from a fresh copy on every accept, so a reload applies from the
        // next connection on.
        if (client.socket == kNoSocket || remote.RcRunning.load() != 1 ||
            CurrentAccess(remote).allowed.Admits(client.peer)) {
            return client;
        }
        CloseSocket(client.socket);
        refusals.Refused(client.peer);
    }
}

// Picks one of four lines by whether the per-address limit (addressFull) or the global
// kMaxRcClients limit was hit and whether the evicted connection was idle or in mid-message;
// evictedSending only picks the wording of the mid-message case.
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

// quiet means this peer's failed connections are no longer logged: its eviction and refusal lines
// are left out, and a quiet refusal is not counted again in failures.
void StartClientThread(RemoteState& remote, SocketHandle client, const IpAddress& peerAddress, bool quiet,
                       RcTransport transport) {
    const std::string peer = IpAddressText(peerAddress);
    const RcAccessSettings access = CurrentAccess(remote);
    // Admission may seat the client by evicting another connection, reported in admission.evicted.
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
        // A refusal counts as a failed connection from this peer in remote.failures, which the
        // listener consults through Logs to decide whether the peer's next connections are quiet.
        remote.failures.Count(peerAddress);
        CloseSocket(client);
        return;
    }
    // The worker is entered before the thread exists so that the count covers it from its first
    // instruction; if the thread cannot be created, the seat taken by AdmitRcClient and the worker
    // count are both given back.
    EnterRcWorker(remote);
    try {
        // remote is captured by reference and the thread is detached, so the RemoteState must
        // outlive every client thread; the other values are captured by copy.
        std::thread thread([&remote, client, deadline = access.messageDeadline, peerAddress, quiet, transport] {
            RcClientThread(remote, client, deadline, peerAddress, quiet, transport);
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
    // Listen addresses are logged only when RC_LISTEN names some; with no list, nothing extra
    // appears.
    for (const IpAddress& address : settings.listenAddresses) {
        LogMessage("*** Listening on address %s ***", IpAddressText(address).c_str());
    }
    if (settings.allowed.anyClient) return;
    std::string networks;
    for (const IpNetwork& network : settings.allowed.networks) {
        // Networks are joined as address/prefix separated by commas; an allow-list that admits no
        // client and names no network logs "nowhere".
        networks += (networks.empty() ? "" : ", ") + IpAddressText(network.address) + "/" +
                    std::to_string(network.prefixBits);
    }
    LogMessage("*** Clients admitted from %s ***", networks.empty() ? "nowhere" : networks.c_str());
}

// A reload names only the settings that differ from what the listener holds.
void LogListenerChanges(bool portChanged, bool listenChanged) {
    if (portChanged && listenChanged) {
        LogMessage("Info: RC_PORT and RC_LISTEN changed; the listener keeps its port and addresses until the "
                   "service restarts");
    } else if (portChanged) {
        LogMessage("Info: RC_PORT changed; the listener keeps its port until the service restarts");
    } else if (listenChanged) {
        LogMessage("Info: RC_LISTEN changed; the listener keeps its addresses until the service restarts");
    }
}

}  // namespace

std::uint16_t RcServerPort() {
    // The environment override wins only when set and not empty.
    const char* overridden = std::getenv("TERMBRIDGE_RC_PORT");
    const std::string text =
        overridden != nullptr && *overridden != '\0' ? std::string(overridden) : ReadMachineSetting("RC_PORT");
    if (text.empty()) return kRcDefaultPort;
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // strtol alone would accept leading spaces, a sign or trailing text, so the first character
    // must be a digit and the parse must reach the end: "8080" gives 8080, while "80x", " 80",
    // "-5" and "70000" all give 0.
    const bool whole = std::isdigit(static_cast<unsigned char>(text.front())) != 0 && *end == '\0';
    return whole && port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

std::uint16_t RcListeningPort(RemoteState& remote) {
    {
        std::lock_guard<std::mutex> guard(remote.accessLock);
        // While bound (state 1 or 2) the port actually held is reported, even if RC_PORT has
        // changed since.
        if (remote.RcListenerState.load() > 0) return remote.boundPort;
    }
    return RcServerPort();
}

int InitRcServer(RemoteState& remote) {
    // control serializes InitRcServer, ReloadRcAccessSettings, StartRcServer and StopRcServer, so
    // state checks and changes below cannot interleave.
    std::lock_guard<std::mutex> guard(remote.control);
    if (remote.RcListenerState.load() > 0) {
        LogMessage("Info:Remote process already intialized\n");
        return 0;
    }
    // The socket layer started here is stopped on the failure path just below, or otherwise at the
    // end of RcListenerThread.
    if (StartSocketLayer() != 0) return -1;
    RcAccessSettings settings = ReadRcAccessSettings();
    // Read once: the port bound is the port reported.
    const std::uint16_t port = RcServerPort();
    RcSecurity security;
    std::vector<SocketHandle> sockets;
    std::vector<SocketHandle> tlsSockets;
    if (const int failed = OpenAllListeners(settings, port, security, sockets, tlsSockets); failed != 0) {
        StopSocketLayer();
        return failed;
    }
    {
        // Settings and security are stored before the state becomes 1, so anything that sees the
        // server bound also sees its settings.
        std::lock_guard<std::mutex> accessGuard(remote.accessLock);
        remote.access = std::move(settings);
        remote.boundPort = port;
        remote.security = std::move(security);
    }
    {
        std::lock_guard<std::mutex> socketGuard(remote.socketLock);
        // The first plain socket becomes listener and any others go to otherListeners; with
        // RC_PLAIN=off both stay empty and only tlsListeners hold sockets.
        remote.listener = sockets.empty() ? kNoSocket : sockets.front();
        remote.otherListeners.assign(sockets.begin() + (sockets.empty() ? 0 : 1), sockets.end());
        remote.tlsListeners = std::move(tlsSockets);
    }
    // Set last, once all handles are stored, so that StartRcServer never starts a thread that
    // finds no listeners.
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
        // The port is compared with a fresh RcServerPort read, so a changed environment override
        // counts too, and an RC_LISTEN that names no valid address always counts as changed. Only
        // allowed, clientsPerAddress and messageDeadline are replaced; the listen addresses stay
        // as bound, so each later reload logs the same difference again.
        LogListenerChanges(remote.boundPort != RcServerPort(),
                           settings.listenAddresses != access.listenAddresses || settings.listenSettingInvalid);
        access.allowed = settings.allowed;
        access.clientsPerAddress = settings.clientsPerAddress;
        access.messageDeadline = settings.messageDeadline;
    }
    ReloadRcSecurity(remote);
    // Logged after ReloadRcSecurity so that the line reflects the settings now in force.
    LogAccessSettings(CurrentAccess(remote));
}

void StartRcServer(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.control);
    // State 2 is running and 1 is bound but idle; 0 is handled on the next line.
    if (remote.RcListenerState.load() == 2) {
        LogMessage("Info: Remote process already running\n");
        return;
    }
    if (remote.RcListenerState.load() != 1) return;  // nothing bound to listen on
    // Set before the thread runs, so that a StopRcServer right behind cannot be undone by it.
    remote.RcListenerState.store(2);
    // RcRunning must be 1 before the thread runs, because AcceptAdmissible and the accept loop
    // stop as soon as they see any other value.
    remote.RcRunning.store(1);
    try {
        remote.listenerThread = std::thread(RcListenerThread, std::ref(remote));
    } catch (const std::system_error&) {
        LogMessage("Error: Remote control thread not started");
        // Rolled back to the bound state so that a later StartRcServer can try again on the same
        // sockets.
        remote.RcRunning.store(0);
        remote.RcListenerState.store(1);
    }
}

void StopRcServer(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.control);
    // Cleared first, so that the listener, once woken out of its accept, sees the stop and leaves
    // its loop.
    remote.RcRunning.store(0);
    {
        std::lock_guard<std::mutex> socketGuard(remote.socketLock);
        // Each listener is woken under socketLock; the listener thread accepts on all of them, so
        // any may be the one it waits on.
        if (remote.listener != kNoSocket) WakeSocket(remote.listener);
        for (SocketHandle socket : remote.otherListeners) WakeSocket(socket);
        for (SocketHandle socket : remote.tlsListeners) WakeSocket(socket);
    }
    // Joined only after the wake-up, so that the accept can return and the thread can finish.
    if (remote.listenerThread.joinable()) remote.listenerThread.join();
    CloseListeningSockets(remote);  // bound but never started
    // Client threads are woken only after the listener has ended, so no new client can be seated
    // behind them.
    WakeRcClients(remote);
    // State 0 lets a later InitRcServer bind again.
    remote.RcListenerState.store(0);
}

void RcListenerThread(RemoteState& remote) {
    std::size_t plainCount = 0;
    // The listener set is taken once; sockets opened later are not watched by this thread.
    const std::vector<SocketHandle> listeners = ListeningSockets(remote, plainCount);
    LogMessage("*** Remote Control Thread running ***\n");
    LogMessage("*** Listening at port %d ***\n", RcListeningPort(remote));
    LogTlsListening(remote, plainCount);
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
    // loop only numbers log lines; it keeps counting through quiet clients.
    for (int loop = 1;; ++loop) {
        if (!deferLoopLine) LogMessage("R/C connections loop %d\n", loop);
        const AcceptedClient client = AcceptAdmissible(remote, listeners, plainCount, refusals);
        // quiet applies only to a real socket while running, for a peer whose failures are no
        // longer logged.
        const bool quiet = client.socket != kNoSocket && remote.RcRunning.load() == 1 &&
                           !remote.failures.Logs(client.peer);
        if (quiet) {
            StartClientThread(remote, client.socket, client.peer, true, client.transport);
            deferLoopLine = true;
            continue;
        }
        // The deferred line carries the current count, so the numbers show the skipped loops: with
        // quiet clients in loops 3 and 4, the log shows loop 3 and then loop 5.
        if (deferLoopLine) LogMessage("R/C connections loop %d\n", loop);
        deferLoopLine = false;
        if (client.socket != kNoSocket) peer = IpAddressText(client.peer);
        LogMessage("Connection from %s", peer.c_str());
        // A stop is noticed only here, after the Connection line, which names the last logged peer
        // when the accept returned no socket.
        if (remote.RcRunning.load() != 1) {
            if (client.socket != kNoSocket) CloseSocket(client.socket);
            break;
        }
        if (client.socket == kNoSocket) {
            // Out of handles, for example: no thread for a socket that is none, and no spinning.
            LogMessage("Error: accept failed");
            // The 100 ms pause keeps a lasting accept failure from spinning the loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        StartClientThread(remote, client.socket, client.peer, false, client.transport);
    }
    LogMessage("Terminating the controll thread...");
    // Frees the ports and stops the socket layer that InitRcServer started.
    CloseListeningSockets(remote);
    StopSocketLayer();
}
