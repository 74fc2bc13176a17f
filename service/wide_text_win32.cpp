/*
 * Converts between the service's UTF-8 text and the UTF-16 text of the wide Windows calls. Each
 * direction first asks the system for the output length with a null buffer, then converts into a
 * string of exactly that length.
 */
#include <windows.h>

#include "wide_text_win32.h"

// Invalid UTF-8 becomes U+FFFD, never a lost entry.
std::wstring WideText(const std::string& text) {
    // A zero length would make the sizing call fail, so empty text returns at once.
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8Text(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                        nullptr);
    return narrow;
}
