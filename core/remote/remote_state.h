#pragma once
// The state of the remote-control server, owned by the host: the listener, the connected
// clients, the link hold that clients may take, and the link control the host hands down.
// Every function of remote/ is given this state by its caller; it holds the parts of the
// layers below that the messages read.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/tcp_socket.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_clients.h"
#include "remote/rc_failure_log.h"
#include "remote/rc_transport.h"

class RequestState;
class TransactionJournal;
struct LinkState;
struct OutputState;

// The pinpad link as the remote-control server may drive it; given by the host, which alone
// knows how a link is started and stopped.
struct LinkControl {
    std::function<void()> start;  // starts a serial thread, without the server
    std::function<void()> stop;   // ends the serial thread; returns when it is down
    std::function<bool()> isSerialThreadAlive;
};

// The host's health as MESSAGE_GET_HEALTH reports it.
struct RcHealth {
    bool linkTalking = false;
    std::int32_t frameAgeSeconds = -1;  // -1: no frame since the port opened
    std::string summary;
};

struct RemoteState {
    RemoteState(LinkState& linkState, OutputState& outputState, RequestState& requestState,
                TransactionJournal& transactionJournal)
        : pinpadLink(linkState), output(outputState), requests(requestState), journal(transactionJournal) {}

    // The parts the messages read and hand transactions to; the host builds them before this
    // state and destroys them after it.
    LinkState& pinpadLink;
    OutputState& output;
    RequestState& requests;
    TransactionJournal& journal;

    // 0 = not initialised, 1 = bound and listening, 2 = listener thread running.
    std::atomic<int> RcListenerState{0};
    // 1 while the listener and the client threads are to go on.
    std::atomic<int> RcRunning{0};
    // 1 while a remote-control client holds the pinpad link stopped: no automatic restart.
    std::atomic<int> InsideConfigDialog{0};
    // 1 while a link stop requested by a client is in progress.
    std::atomic<int> CommStopping{0};

    std::mutex control;  // one Init, Start or Stop at a time
    std::mutex socketLock;
    SocketHandle listener = kNoSocket;  // guarded by socketLock; closed by whoever ends last
    std::thread listenerThread;            // guarded by control
    // The listening sockets of the second and later RC_LISTEN addresses; socketLock.
    std::vector<SocketHandle> otherListeners;
    std::vector<SocketHandle> tlsListeners;  // of RC_TLS_LISTEN; socketLock
    // Set by InitRcServer; a reload replaces who is admitted and how long a message may take.
    RcAccessSettings access;  // guarded by accessLock
    std::uint16_t boundPort = 0;  // the port the listeners hold; accessLock
    RcSecurity security;          // who a client is; accessLock
    std::mutex accessLock;

    std::mutex clientLock;
    std::map<SocketHandle, RcClientSeat> seats;  // the connected clients; guarded by clientLock
    std::map<IpAddress, RcStrikes> strikes;      // half-sent messages per address; clientLock
    int workerThreads = 0;       // client threads and link stoppers still running; clientLock
    std::condition_variable workersEnded;
    // Lines of failed and refused connections, counted by the listener and the client threads.
    RcFailureLog failures;

    // Two clients asking at once must not both find the link down and start two serial threads.
    std::mutex linkStartLock;

    LinkControl link;
    // Given by the host, which alone sees every part the summary tells of.
    std::function<RcHealth()> health;
};


// Client threads and link stoppers run detached; each counts itself in and out, so that the
// host can wait for them before its state goes away.
void EnterRcWorker(RemoteState& remote);
void LeaveRcWorker(RemoteState& remote);
// Waits until no client thread or link stopper runs any more.
void WaitForRcWorkers(RemoteState& remote);
