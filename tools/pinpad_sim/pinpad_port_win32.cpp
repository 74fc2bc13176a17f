#include "pinpad_port.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "devices/system_error.h"

namespace {

// The port is kept as a CRT descriptor so that the class looks the same on both platforms;
// the communications calls take its handle.
HANDLE Native(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::string SystemError(const std::string& what) {
    const std::uint32_t error = LastSystemError();
    return what + ": " + SystemErrorText(error);
}

// A plain name such as COM7 reaches COM1 to COM9 only; the device namespace reaches them all.
std::string DeviceNamespacePath(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.find_first_of("\\/:") != std::string::npos) return path;
    return "\\\\.\\" + path;
}

bool MakeRaw(HANDLE port) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port, &settings)) return false;
    settings.BaudRate = CBR_115200;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fAbortOnError = FALSE;
    return SetCommState(port, &settings) != 0;
}

// A read of one byte waits up to the time-out; a wait of 0 takes only what is there already.
// (Wine ignores the "interval and multiplier MAXDWORD" form that returns at the first byte.)
bool SetReadWait(HANDLE port, std::chrono::milliseconds timeout) {
    COMMTIMEOUTS timeouts{};
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, MAXDWORD - 1));
    if (ms == 0) timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ms;
    return SetCommTimeouts(port, &timeouts) != 0;
}

}  // namespace

PinpadPort::PinpadPort(int fd, std::string linkPath, std::string devicePath)
    : fd_(fd), isPty_(!linkPath.empty()), linkPath_(std::move(linkPath)), devicePath_(std::move(devicePath)) {}

PinpadPort::~PinpadPort() {
    if (fd_ >= 0) _close(fd_);
}

std::unique_ptr<PinpadPort> PinpadPort::CreatePty(const std::string& linkPath, std::string& error) {
    error = "cannot link a pty at " + linkPath + ": Windows has no ptys; use --device COMn";
    return nullptr;
}

std::unique_ptr<PinpadPort> PinpadPort::OpenDevice(const std::string& path, std::string& error) {
    const std::string device = DeviceNamespacePath(path);
    const HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = SystemError("open " + path);
        return nullptr;
    }
    if (!MakeRaw(port)) {
        error = SystemError("set up " + path);
        CloseHandle(port);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(port), 0);
    if (fd < 0) {
        error = "open " + path + ": no descriptor left";
        CloseHandle(port);
        return nullptr;
    }
    return std::make_unique<PinpadPort>(fd, std::string(), path);
}

int PinpadPort::ReadByte(std::chrono::milliseconds timeout) {
    if (bufferStart_ < bufferEnd_) return buffer_[bufferStart_++];
    const HANDLE port = Native(fd_);
    DWORD got = 0;
    if (!SetReadWait(port, timeout) || !ReadFile(port, buffer_, 1, &got, nullptr) || got == 0) return -1;
    // The rest of what came with it, without waiting.
    DWORD more = 0;
    if (SetReadWait(port, std::chrono::milliseconds(0))) ReadFile(port, buffer_ + 1, sizeof buffer_ - 1, &more, nullptr);
    bufferStart_ = 1;
    bufferEnd_ = 1 + more;
    return buffer_[0];
}

bool PinpadPort::Write(const std::uint8_t* data, std::size_t length) {
    const HANDLE port = Native(fd_);
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, INT_MAX));
        DWORD written = 0;
        if (!WriteFile(port, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

void PinpadPort::DiscardInput() {
    bufferStart_ = bufferEnd_ = 0;
    while (ReadByte(std::chrono::milliseconds(0)) >= 0) {
    }
}

bool PinpadPort::PeerPresent() { return true; }
