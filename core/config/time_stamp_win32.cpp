#include <windows.h>

#include <cstdio>
#include <cstring>

#include "time_stamp.h"

namespace {

// Formatting costs more than reading the clock: once per second per thread is enough.
struct CachedStamp {
    WORD second = 0xFFFF;
    WORD minute = 0xFFFF;
    char text[64] = {};  // room for any WORD, so the compiler sees no truncation
};

}  // namespace

void WriteLocalTimeStamp(char* out) {
    thread_local CachedStamp cached;
    SYSTEMTIME local{};
    GetLocalTime(&local);
    if (local.wSecond != cached.second || local.wMinute != cached.minute) {
        std::snprintf(cached.text, sizeof cached.text, "%02u.%02u %02u:%02u:%02u", unsigned{local.wDay},
                      unsigned{local.wMonth}, unsigned{local.wHour}, unsigned{local.wMinute}, unsigned{local.wSecond});
        cached.second = local.wSecond;
        cached.minute = local.wMinute;
    }
    std::memcpy(out, cached.text, kTimeStampLength);
}

std::tm LocalCalendarTime(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}
