/*
 * Implements CSerialPort on top of serial_platform: nearly every member checks that a port is
 * held, then hands the handle to the matching platform call. Time-outs and queue sizes live only
 * in this object; Read and Write pass the time-outs down on every call, and GetTimeouts and
 * GetProperties report the stored values back. Line errors are tracked as driver counters: a
 * snapshot is taken at Open and compared on each ClearError, and every counter that changed
 * becomes a kCe flag.
 */
#include "serial_port.h"

#include "devices/serial_platform.h"

namespace sp = serial_platform;

CSerialPort::~CSerialPort() { Close(); }

void CSerialPort::CheckOpen() const {
    if (!IsOpen()) ThrowSerialException(sp::NotOpenError());
}

void CSerialPort::Open(int port, std::uint32_t baudRate, std::uint8_t parity,
                       std::uint8_t dataBits, std::uint8_t stopBits) {
    // Closing first keeps a reopen from leaking the previous handle; if OpenPort then throws,
    // handle_ is still kNoSerialHandle, so the wrapper holds nothing.
    Close();
    handle_ = sp::OpenPort(port);
    // Time-outs and queue sizes of an earlier port do not carry over to the new one.
    timeouts_ = CommTimeouts{};
    inputQueue_ = 0;
    outputQueue_ = 0;
    LineErrorCounts counts;
    // The driver's counters at open become the baseline, so errors counted before this open are
    // never reported; a driver without counters leaves an all-zero baseline.
    seenErrors_ = sp::ReadLineErrorCounts(handle_, counts) ? counts : LineErrorCounts{};

    Dcb dcb;
    GetState(dcb);
    dcb.BaudRate = baudRate;
    // Data bits get no range check and go to SetState as given.
    if (parity <= kSpaceParity) dcb.Parity = parity;
    dcb.ByteSize = dataBits;
    if (stopBits <= kTwoStopBits) dcb.StopBits = stopBits;
    // Every flow-control switch is turned off, whatever the port had before.
    dcb.fDsrSensitivity = false;
    dcb.fOutxCtsFlow = false;
    dcb.fOutxDsrFlow = false;
    dcb.fOutX = false;
    dcb.fInX = false;
    SetState(dcb);
}

void CSerialPort::Close() {
    // Returns at once on an empty wrapper, so the destructor, Open and Attach can call it
    // unconditionally.
    if (!IsOpen()) return;
    sp::ClosePort(handle_);
    handle_ = kNoSerialHandle;
}

// Takes over the handle after closing any held port; unlike Open, it leaves the stored time-outs,
// queue sizes and error baseline as they were.
void CSerialPort::Attach(SerialHandle handle) {
    Close();
    handle_ = handle;
}

// Hands the handle over without closing it, so the destructor's Close later finds nothing to
// release.
SerialHandle CSerialPort::Detach() {
    const SerialHandle handle = handle_;
    handle_ = kNoSerialHandle;
    return handle;
}

std::size_t CSerialPort::Read(void* buffer, std::size_t count) {
    CheckOpen();
    return sp::Read(handle_, buffer, count, timeouts_);
}

std::size_t CSerialPort::Write(const void* buffer, std::size_t count) {
    CheckOpen();
    return sp::Write(handle_, buffer, count, timeouts_);
}

void CSerialPort::GetState(Dcb& dcb) {
    CheckOpen();
    sp::GetState(handle_, dcb);
}

void CSerialPort::SetState(const Dcb& dcb) {
    CheckOpen();
    sp::SetState(handle_, dcb);
}

void CSerialPort::GetConfig(CommConfig& config) { GetState(config.dcb); }

void CSerialPort::SetConfig(const CommConfig& config) { SetState(config.dcb); }

void CSerialPort::GetDefaultConfig(int port, CommConfig& config) {
    sp::CheckPortExists(port);
    config = CommConfig{};
}

void CSerialPort::GetTimeouts(CommTimeouts& timeouts) {
    CheckOpen();
    // A dead handle fails here the way a system call would, even though the value itself comes
    // from the stored copy and not from the driver.
    sp::CheckAnswers(handle_);
    timeouts = timeouts_;
}

void CSerialPort::SetTimeouts(const CommTimeouts& timeouts) {
    CheckOpen();
    sp::CheckAnswers(handle_);
    // The time-outs are only stored; Read and Write pass them to the platform layer on each call.
    timeouts_ = timeouts;
}

void CSerialPort::Setup(std::uint32_t inputQueue, std::uint32_t outputQueue) {
    CheckOpen();
    sp::CheckAnswers(handle_);
    // The sizes are only remembered, for GetProperties to report.
    inputQueue_ = inputQueue;
    outputQueue_ = outputQueue;
}

// Sets a flag for every counter that differs from the snapshot, whatever the size of the change:
// frame going from 3 to 5 with the others unchanged gives kCeFrame alone. It then replaces the
// snapshot, so the next call reports only newer errors. It has no CheckOpen of its own; its
// callers check first.
std::uint32_t CSerialPort::TakeLineErrors() {
    LineErrorCounts now;
    if (!sp::ReadLineErrorCounts(handle_, now)) return 0;
    std::uint32_t errors = 0;
    if (now.bufferOverrun != seenErrors_.bufferOverrun) errors |= kCeRxOver;
    if (now.overrun != seenErrors_.overrun) errors |= kCeOverrun;
    if (now.parity != seenErrors_.parity) errors |= kCeRxParity;
    if (now.frame != seenErrors_.frame) errors |= kCeFrame;
    if (now.brk != seenErrors_.brk) errors |= kCeBreak;
    seenErrors_ = now;
    return errors;
}

void CSerialPort::ClearError(std::uint32_t& errors) {
    CheckOpen();
    errors = TakeLineErrors();
}

void CSerialPort::ClearError(std::uint32_t& errors, ComStat& status) {
    CheckOpen();
    errors = TakeLineErrors();
    status = sp::QueueStatus(handle_);
}

// Goes through ClearError for the queue counts, so any pending line errors are consumed and
// dropped as a side effect.
std::uint32_t CSerialPort::BytesWaiting() {
    std::uint32_t errors = 0;
    ComStat status;
    ClearError(errors, status);
    return status.cbInQue;
}

void CSerialPort::GetModemStatus(std::uint32_t& flags) {
    CheckOpen();
    flags = sp::ModemStatus(handle_);
}

void CSerialPort::SetBreak() {
    CheckOpen();
    sp::SetBreak(handle_, true);
}

void CSerialPort::ClearBreak() {
    CheckOpen();
    sp::SetBreak(handle_, false);
}

void CSerialPort::GetProperties(CommProp& properties) {
    CheckOpen();
    sp::CheckAnswers(handle_);
    // dwMaxBaud comes from the platform layer; the two queue fields are whatever Setup stored, 0
    // until it is called.
    properties.dwMaxBaud = sp::MaxBaud(handle_);
    properties.dwCurrentRxQueue = inputQueue_;
    properties.dwCurrentTxQueue = outputQueue_;
}

void CSerialPort::Flush() {
    CheckOpen();
    sp::Drain(handle_);
}

void CSerialPort::Purge(std::uint32_t flags) {
    CheckOpen();
    sp::Purge(handle_, flags);
}

void CSerialPort::ClearDTR() {
    CheckOpen();
    sp::SetModemLine(handle_, sp::ModemLine::Dtr, false);
}

void CSerialPort::ClearRTS() {
    CheckOpen();
    sp::SetModemLine(handle_, sp::ModemLine::Rts, false);
}

void CSerialPort::SetDTR() {
    CheckOpen();
    sp::SetModemLine(handle_, sp::ModemLine::Dtr, true);
}

void CSerialPort::SetRTS() {
    CheckOpen();
    sp::SetModemLine(handle_, sp::ModemLine::Rts, true);
}

void CSerialPort::SetXoff() {
    CheckOpen();
    sp::SetOutputSuspended(handle_, true);
}

void CSerialPort::SetXon() {
    CheckOpen();
    sp::SetOutputSuspended(handle_, false);
}
