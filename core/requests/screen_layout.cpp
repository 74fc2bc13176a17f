#include "screen_layout.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "requests/request_state.h"

ScreenLayoutBytes GetScreenLayout() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.layoutLock);
    return state.ScreenLayout;
}

void ClearScreenLayout() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.layoutLock);
    state.ScreenLayout.fill(0);
}

void SetScreenLayoutLine(unsigned line, const std::string& text) {
    if (line >= kScreenLines) return;
    const std::size_t length = std::min(text.size(), kScreenLineSize - 1);
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.layoutLock);
    std::uint8_t* start = state.ScreenLayout.data() + line * kScreenLineSize;
    std::memset(start, ' ', kScreenLineSize - 1);
    std::memcpy(start, text.data(), length);
    start[length] = 0;
}
