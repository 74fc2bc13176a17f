#include "stop_request.h"

#include <mutex>

#include "config/log.h"
#include "link/link_state.h"
#include "link/serial_generation.h"

int IsStopRequested(LinkState& link) {
    // A serial thread given up on stops at every check, whatever the flag says by now.
    if (IsAbandonedSerialThread()) return 2;
    int value = 0;
    {
        std::lock_guard<std::mutex> guard(link.stopRequestLock);
        value = link.stopRequest;
    }
    if (value == 1) LogMessage("STOP RUNNING REQUESTED");
    return value;
}

void SetStopRequest(LinkState& link, int value) {
    std::lock_guard<std::mutex> guard(link.stopRequestLock);
    link.stopRequest = value;
}
