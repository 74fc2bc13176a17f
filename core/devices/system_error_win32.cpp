/*
 * Returns the calling thread's last Windows error code and turns such a code into the system's
 * message text, with trailing line ends removed.
 */
#include "system_error.h"

#include <windows.h>

std::uint32_t LastSystemError() { return GetLastError(); }

std::string SystemErrorText(std::uint32_t error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    // An unknown code or a failed lookup gives an empty string; the system-allocated buffer is
    // freed only after its text is copied.
    if (length == 0 || text == nullptr) return std::string();
    std::string message(text, length);
    LocalFree(text);
    // The system's texts end in ".\r\n"; the callers add their own line ends.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}
