/*
 * Windows backend of serial_platform on the Win32 communications API, with the HANDLE carried as a
 * SerialHandle. ClearCommError reports a line error only once, so this file keeps running error
 * counts per handle in a process-wide map guarded by a mutex. OpenPort creates an entry, PollPort
 * adds to it, ReadLineErrorCounts reads it and ClosePort erases it. Read and Write write the
 * caller's time-outs to the driver before every transfer, and MakeRaw is reapplied to every DCB
 * set, both at open and in SetState.
 */
#include <windows.h>

#include <map>
#include <mutex>

#include "devices/serial_platform.h"
#include "devices/serial_port_path.h"
#include "devices/system_error.h"

namespace serial_platform {
namespace {

// What a programmable driver is taken to reach.
constexpr std::uint32_t kProgrammableMaxBaud = 921600;

// Reverses the cast OpenPort made when it stored the HANDLE in a SerialHandle.
HANDLE Native(SerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void Fail() { ThrowSerialException(LastSystemError()); }
[[noreturn]] void FailWith(DWORD error) { ThrowSerialException(error); }

// A port without modem lines (a virtual one, a pty under Wine) refuses modem-control calls so;
// the open and close sequences of the callers rely on these being taken silently.
bool LacksModemLines(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

// done is the BOOL result of the Win32 call; a failure throws only when its code is not one of the
// no-modem-lines codes.
void CheckModemCall(BOOL done) {
    if (!done && !LacksModemLines(GetLastError())) Fail();
}

// ClearCommError reports each line error once and clears it; the portable layer compares
// running counts, so they are kept here per open port.
struct ErrorCounts {
    // Locked by OpenPort, ClosePort, PollPort and ReadLineErrorCounts, because every port object
    // in the process shares the map.
    std::mutex lock;
    std::map<SerialHandle, LineErrorCounts> ports;
};

ErrorCounts& Counts() {
    // A function-local static is built on first use with thread-safe initialisation, and every
    // port shares it.
    static ErrorCounts counts;
    return counts;
}

// ClearCommError returns the queue counts and clears the pending error flags, so each reported
// flag is added to the counts exactly once: CE_FRAME on two successive calls raises frame by 2.
// operator[] creates a zeroed entry for a handle that has none.
COMSTAT PollPort(SerialHandle handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Native(handle), &errors, &status)) Fail();
    if (errors != 0) {
        std::lock_guard<std::mutex> guard(Counts().lock);
        LineErrorCounts& counts = Counts().ports[handle];
        if ((errors & CE_FRAME) != 0) ++counts.frame;
        if ((errors & CE_OVERRUN) != 0) ++counts.overrun;
        if ((errors & CE_RXPARITY) != 0) ++counts.parity;
        if ((errors & CE_BREAK) != 0) ++counts.brk;
        if ((errors & CE_RXOVER) != 0) ++counts.bufferOverrun;
    }
    return status;
}

// The time-outs are Windows' own; only the read or write half that the call uses is set.
void SetTimeouts(SerialHandle handle, const CommTimeouts& t) {
    // Every field of native is filled from t, so the driver holds the caller's full set after each
    // call.
    COMMTIMEOUTS native{};
    native.ReadIntervalTimeout = t.ReadIntervalTimeout;
    native.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    native.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    native.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    native.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    if (!SetCommTimeouts(Native(handle), &native)) Fail();
}

DCB CurrentDcb(SerialHandle handle) {
    DCB dcb{};
    // GetCommState expects DCBlength to hold the structure size before the call.
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(Native(handle), &dcb)) Fail();
    return dcb;
}

// Raw bytes both ways: no character of the data has a meaning of its own to the driver.
void MakeRaw(DCB& dcb) {
    dcb.fBinary = TRUE;
    // Parity checking is on exactly when a parity mode other than none is chosen.
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    // DTR is held on; RTS is held on too, or driven by handshake when CTS output flow control is
    // chosen.
    dcb.fRtsControl = dcb.fOutxCtsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
}

}  // namespace

SerialHandle OpenPort(int port) {
    const std::string path = SerialPortPath(port);
    // No sharing: a second open fails with ERROR_ACCESS_DENIED, also inside this process.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail();
    const auto handle = reinterpret_cast<SerialHandle>(file);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The error code is read before CloseHandle, which may overwrite it, and the handle is closed
    // so a failed open leaks nothing.
    if (!GetCommState(file, &dcb)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        FailWith(error);
    }
    MakeRaw(dcb);
    // Purging both queues after the raw state is set gives the new holder empty queues, as the
    // POSIX side does with tcflush.
    if (!SetCommState(file, &dcb) || !PurgeComm(file, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        FailWith(error);
    }
    // A handle value reused after an earlier close gets a fresh zeroed entry, not the old totals.
    std::lock_guard<std::mutex> guard(Counts().lock);
    Counts().ports[handle] = LineErrorCounts{};
    return handle;
}

void ClosePort(SerialHandle handle) {
    {
        // The entry is erased before CloseHandle; closing first would let another thread's
        // OpenPort receive the same handle value and then lose its new entry to this erase.
        std::lock_guard<std::mutex> guard(Counts().lock);
        Counts().ports.erase(handle);
    }
    CloseHandle(Native(handle));
}

// Looks the name up in the DOS device table instead of opening the port, so the check also works
// for a port someone else holds; QueryDosDeviceA returns 0 for an unknown name.
void CheckPortExists(int port) {
    // The device name without its "\\.\" prefix, as the DOS device table holds it.
    const std::string name = "COM" + std::to_string(port);
    char target[1024];
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) Fail();
}

// Reading the DCB fails on a dead or non-serial handle, so it serves as the liveness check.
void CheckAnswers(SerialHandle handle) { CurrentDcb(handle); }

std::uint32_t NotOpenError() { return ERROR_INVALID_HANDLE; }

// Only the fields the portable Dcb has are copied; the rest of the native DCB is not reported.
void GetState(SerialHandle handle, Dcb& dcb) {
    const DCB native = CurrentDcb(handle);
    dcb.BaudRate = native.BaudRate;
    dcb.ByteSize = native.ByteSize;
    dcb.Parity = native.Parity;
    dcb.StopBits = native.StopBits;
    dcb.fOutxCtsFlow = native.fOutxCtsFlow != 0;
    dcb.fOutxDsrFlow = native.fOutxDsrFlow != 0;
    dcb.fDsrSensitivity = native.fDsrSensitivity != 0;
    dcb.fOutX = native.fOutX != 0;
    dcb.fInX = native.fInX != 0;
}

// Starting from the driver's current DCB keeps the fields the portable Dcb lacks, and MakeRaw then
// overrides binary mode, error handling and DTR/RTS control whatever the caller asked for.
void SetState(SerialHandle handle, const Dcb& dcb) {
    DCB native = CurrentDcb(handle);
    native.BaudRate = dcb.BaudRate;
    native.ByteSize = dcb.ByteSize;
    native.Parity = dcb.Parity;
    native.StopBits = dcb.StopBits;
    native.fOutxCtsFlow = dcb.fOutxCtsFlow;
    native.fOutxDsrFlow = dcb.fOutxDsrFlow;
    native.fDsrSensitivity = dcb.fDsrSensitivity;
    native.fOutX = dcb.fOutX;
    native.fInX = dcb.fInX;
    MakeRaw(native);
    if (!SetCommState(Native(handle), &native)) Fail();
}

std::size_t Read(SerialHandle handle, void* buffer, std::size_t count, const CommTimeouts& timeouts) {
    // CSerialPort only stores the time-outs, so they reach the driver here, just before the
    // transfer.
    SetTimeouts(handle, timeouts);
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    // One ReadFile per chunk; the time-outs apply to each, as the driver defines them.
    while (got < count) {
        const std::size_t left = count - got;
        // Each chunk is capped at 0x10000000 bytes so its length fits a DWORD: a count of
        // 0x10000005 becomes one full chunk followed by 5 bytes.
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!ReadFile(Native(handle), out + got, chunk, &read, nullptr)) Fail();
        got += read;
        // A short chunk means the driver's time-out ended the read, so the loop returns what
        // arrived, possibly 0.
        if (read < chunk) break;
    }
    return got;
}

std::size_t Write(SerialHandle handle, const void* buffer, std::size_t count, const CommTimeouts& timeouts) {
    SetTimeouts(handle, timeouts);
    const auto* in = static_cast<const char*>(buffer);
    std::size_t sent = 0;
    while (sent < count) {
        const std::size_t left = count - sent;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(Native(handle), in + sent, chunk, &written, nullptr)) {
            // A time-out reported as an error ends the write with the bytes sent so far instead of
            // throwing.
            if (GetLastError() == ERROR_TIMEOUT || GetLastError() == WAIT_TIMEOUT) break;
            Fail();
        }
        sent += written;
        // A short chunk means the write time-out passed.
        if (written < chunk) break;
    }
    return sent;
}

ComStat QueueStatus(SerialHandle handle) {
    // Polling also folds any pending line errors into the running counts; ComStat keeps only the
    // two queue sizes.
    const COMSTAT status = PollPort(handle);
    return ComStat{status.cbInQue, status.cbOutQue};
}

bool ReadLineErrorCounts(SerialHandle handle, LineErrorCounts& counts) {
    // Always true, because this file keeps counts for every port; the poll first moves any new
    // errors into the map.
    PollPort(handle);
    std::lock_guard<std::mutex> guard(Counts().lock);
    counts = Counts().ports[handle];
    return true;
}

std::uint32_t ModemStatus(SerialHandle handle) {
    DWORD lines = 0;
    if (!GetCommModemStatus(Native(handle), &lines)) {
        if (LacksModemLines(GetLastError())) return 0;
        Fail();
    }
    std::uint32_t flags = 0;
    // The native status bits are mapped one by one to the portable kModem flags.
    if ((lines & MS_CTS_ON) != 0) flags |= kModemCtsOn;
    if ((lines & MS_DSR_ON) != 0) flags |= kModemDsrOn;
    if ((lines & MS_RING_ON) != 0) flags |= kModemRingOn;
    if ((lines & MS_RLSD_ON) != 0) flags |= kModemRlsdOn;
    return flags;
}

// The driver tells its fastest rate as a BAUD_ bit.
std::uint32_t MaxBaud(SerialHandle handle) {
    struct Rate {
        DWORD bit;
        std::uint32_t rate;
    };
    // Ordered fastest first, so the first bit set in dwMaxBaud gives the highest rate: a driver
    // reporting BAUD_115200 and slower bits yields 115200. BAUD_134_5 maps to 134 because the rate
    // is an integer.
    static constexpr Rate kRates[] = {{BAUD_128K, 128000}, {BAUD_115200, 115200}, {BAUD_57600, 57600},
                                      {BAUD_56K, 56000},   {BAUD_38400, 38400},   {BAUD_19200, 19200},
                                      {BAUD_14400, 14400}, {BAUD_9600, 9600},     {BAUD_7200, 7200},
                                      {BAUD_4800, 4800},   {BAUD_2400, 2400},     {BAUD_1800, 1800},
                                      {BAUD_1200, 1200},   {BAUD_600, 600},       {BAUD_300, 300},
                                      {BAUD_150, 150},     {BAUD_134_5, 134},     {BAUD_110, 110},
                                      {BAUD_075, 75}};
    COMMPROP properties{};
    if (!GetCommProperties(Native(handle), &properties)) Fail();
    for (const Rate& rate : kRates) {
        if ((properties.dwMaxBaud & rate.bit) != 0) return rate.rate;
    }
    return kProgrammableMaxBaud;  // BAUD_USER: any rate the driver is given
}

void SetModemLine(SerialHandle handle, ModemLine line, bool on) {
    const DWORD function = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    // Goes through CheckModemCall, so a port without modem lines takes the call silently.
    CheckModemCall(EscapeCommFunction(Native(handle), function));
}

void SetBreak(SerialHandle handle, bool on) {
    // Break setting and clearing get the same tolerance for ports without modem lines.
    CheckModemCall(on ? SetCommBreak(Native(handle)) : ClearCommBreak(Native(handle)));
}

// As if the far end had sent XOFF (or XON).
void SetOutputSuspended(SerialHandle handle, bool suspended) {
    // Unlike the modem-line calls, a failure here always throws.
    if (!EscapeCommFunction(Native(handle), suspended ? SETXOFF : SETXON)) Fail();
}

void Drain(SerialHandle handle) {
    // Blocks until the driver has sent all buffered output.
    if (!FlushFileBuffers(Native(handle))) Fail();
}

void Purge(SerialHandle handle, std::uint32_t flags) {
    constexpr std::uint32_t kKnown = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
    // Bits outside the four known flags are refused before any system call; the known ones go to
    // PurgeComm unchanged.
    if ((flags & ~kKnown) != 0) FailWith(ERROR_INVALID_PARAMETER);
    if (!PurgeComm(Native(handle), flags)) Fail();
}

}  // namespace serial_platform
