#include "quick_pauses.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

thread_local bool skipPauses = false;

}  // namespace

void SkipPausesInThisThread() { skipPauses = true; }

// Takes the C library's place for the whole program (libstdc++'s sleep_for calls it); the
// target links with --export-dynamic-symbol=nanosleep so that the shared libraries find it.
extern "C" int nanosleep(const timespec* wanted, timespec* left) {
    if (skipPauses) return 0;
    return static_cast<int>(::syscall(SYS_nanosleep, wanted, left));
}
