#pragma once
// The thread that owns the pinpad link and runs the main loop.
//
// A serial thread's life, and the file that steers each step:
//
//   StartSerialThread (host/monitoring) starts SerialThread(link) with the host's LinkState, which
//   every step below is handed; the thread joins its link's generation (link/serial_generation)
//     |
//     v
//   no port named (COM_PORT 0, no D2XX_NAME): said once, ended without opening anything
//     |
//   opening --- FTDI device does not open: ended, SerialPortInitialized -1
//     |    \---- COM port missing or failing: CSerialException logged ------------------+
//     | open: SerialPortInitialized 1                                                    |
//     v                                                                                  |
//   serving: receive a frame, link.handlePacket, send the reply, with a stop check       |
//     |      (link/stop_request) around each step                                        |
//     +-- stop request 1 (StopMonitoring), seen in the loop ---------> port closed ------+
//     +-- stop request or device failure inside the transfer engine:                    |
//     |   App_ExitThread (link/app_exit) unwinds to RunSerialThreadBody -> port closed --+
//     +-- still running 7 s after the stop request: abandoned (below)                    |
//                                                                                        v
//                                                           ended: SerialPortInitialized 0
//
// Abandoned: StopMonitoring (or a host that goes while the thread runs) moves the link's
// generation on and releases the port; the old thread sees stop request 2 at every check and
// touches no port, reply or shared record until it ends. The watchdog or the next start opens
// the port in a new serial thread.

struct LinkState;

// Thread procedure; returns 0.
int SerialThread(LinkState& link);

// Whether the configuration as last read names a pinpad port. "No pinpad configured yet" is
// logged once when it becomes true, not at every restart; link.noPinpadPort tells health.
bool PinpadPortNamed(LinkState& link);

// A serial thread that did not end in time cannot be killed: it is abandoned instead.
// From then on it sees a stop request at every check and touches no port, reply or
// shared record; the next serial thread opens and owns the port.
void AbandonSerialThread(LinkState& link);
