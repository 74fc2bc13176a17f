#include "log_file.h"

bool LogFile::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    const int descriptor = OpenAppendDescriptor(path);
    if (descriptor < 0) return false;
    CloseLocked();
    descriptor_.store(descriptor, std::memory_order_relaxed);
    // Writes that see the file open also see its descriptor.
    state_.fetch_and(~kClosed, std::memory_order_release);
    return true;
}

void LogFile::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    CloseLocked();
}

void LogFile::CloseLocked() {
    // From here on new writes turn back; then wait for those already past the check.
    std::uint32_t state = state_.fetch_or(kClosed, std::memory_order_acq_rel) | kClosed;
    while (state != kClosed) {
        state_.wait(state, std::memory_order_acquire);
        state = state_.load(std::memory_order_acquire);
    }
    const int descriptor = descriptor_.exchange(-1, std::memory_order_relaxed);
    if (descriptor >= 0) CloseDescriptor(descriptor);
}

void LogFile::Write(const char* bytes, std::size_t size) {
    if (!IsOpen()) return;
    if ((state_.fetch_add(1, std::memory_order_acquire) & kClosed) == 0) {
        WriteDescriptor(descriptor_.load(std::memory_order_relaxed), bytes, size);
    }
    Leave();
}

void LogFile::Leave() {
    // The last write out of a closing file wakes the closer.
    if (state_.fetch_sub(1, std::memory_order_release) == (kClosed | 1)) state_.notify_all();
}
