/*
 * Stamps the arrival time of the pinpad's last frame in steady-clock nanoseconds and reports how
 * long ago that was.
 */
#include "link_state.h"

namespace {

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void RecordFrameArrival(LinkState& link) { link.lastFrameTime.store(SteadyNow(), std::memory_order_relaxed); }

std::optional<std::chrono::milliseconds> LastFrameAge(const LinkState& link) {
    const std::int64_t last = link.lastFrameTime.load(std::memory_order_relaxed);
    // Zero is reserved for "no frame since the port opened", so only a stored stamp gives an age.
    if (last == 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(SteadyNow() - last));
}
