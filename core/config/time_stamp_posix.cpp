#include <cstdio>
#include <cstring>
#include <ctime>

#include "time_stamp.h"

namespace {

// localtime_r takes the time zone lock; a busy log would queue on it for every line.
struct CachedStamp {
    std::time_t second = -1;
    char text[32] = {};  // room for any int, so the compiler sees no truncation
};

}  // namespace

void WriteLocalTimeStamp(char* out) {
    thread_local CachedStamp cached;
    const std::time_t now = std::time(nullptr);
    if (now != cached.second) {
        std::tm local{};
        localtime_r(&now, &local);
        std::snprintf(cached.text, sizeof cached.text, "%02d.%02d %02d:%02d:%02d", local.tm_mday,
                      local.tm_mon + 1, local.tm_hour, local.tm_min, local.tm_sec);
        cached.second = now;
    }
    std::memcpy(out, cached.text, kTimeStampLength);
}

std::tm LocalCalendarTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}
