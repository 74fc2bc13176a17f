/*
 * Guards the 147-byte screen layout with layoutLock. Readers get a copy, clearing zeroes every
 * byte, and writing a line blank-pads its 20 text bytes and ends the text with a NUL.
 */
#include "screen_layout.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "requests/request_state.h"

ScreenLayoutBytes RequestState::GetScreenLayout() {
    std::lock_guard<std::mutex> guard(layoutLock);
    return ScreenLayout;
}

void RequestState::ClearScreenLayout() {
    std::lock_guard<std::mutex> guard(layoutLock);
    ScreenLayout.fill(0);
}

void RequestState::SetScreenLayoutLine(unsigned line, const std::string& text) {
    if (line >= kScreenLines) return;
    // Longer text is cut. A 25-character text keeps its first 20 characters and start[20] becomes
    // the NUL, while "hello" puts the NUL at start[5] with spaces after it.
    const std::size_t length = std::min(text.size(), kScreenLineSize - 1);
    std::lock_guard<std::mutex> guard(layoutLock);
    std::uint8_t* start = ScreenLayout.data() + line * kScreenLineSize;
    std::memset(start, ' ', kScreenLineSize - 1);
    std::memcpy(start, text.data(), length);
    start[length] = 0;
}
