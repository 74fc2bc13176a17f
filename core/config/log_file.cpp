#include "log_file.h"

#include <cstring>

bool LogFile::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (path.size() >= kPathCapacity) return false;
    const int descriptor = OpenAppendDescriptor(path);
    if (descriptor < 0) return false;
    std::memcpy(path_, path.c_str(), path.size() + 1);
    size_.store(DescriptorFileSize(descriptor), std::memory_order_relaxed);
    if (IsOpen()) {
        // Writes in flight finish in the old file, later ones go to the new.
        SwapDescriptor(descriptor_.load(std::memory_order_relaxed), descriptor);
        return true;
    }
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
    state_.fetch_or(kClosed, std::memory_order_acq_rel);
    {
        std::unique_lock<std::mutex> drained(drained_lock_);
        drained_.wait(drained, [this] { return state_.load(std::memory_order_acquire) == kClosed; });
    }
    const int descriptor = descriptor_.exchange(-1, std::memory_order_relaxed);
    if (descriptor >= 0) CloseDescriptor(descriptor);
}

void LogFile::Write(const char* bytes, std::size_t size) {
    if (!IsOpen()) return;
    if ((state_.fetch_add(1, std::memory_order_acquire) & kClosed) == 0) {
        WriteDescriptor(descriptor_.load(std::memory_order_relaxed), bytes, size);
        Account(size);
    }
    Leave();
}

void LogFile::ReopenIfMoved() {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!IsOpen() || DescriptorNamedBy(descriptor_.load(std::memory_order_relaxed), path_)) return;
        path = path_;
    }
    Open(path);
}

void LogFile::Account(std::size_t size) {
    const std::uint64_t cap = cap_.load(std::memory_order_relaxed);
    if (cap == 0 || size_.fetch_add(size, std::memory_order_relaxed) + size <= cap) return;
    // One writer rotates; the others go on writing into the file being renamed, which keeps
    // their lines.
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (guard.owns_lock() && size_.load(std::memory_order_relaxed) > cap) RotateLocked();
}

void LogFile::RotateLocked() {
    const std::string path = path_;
    if (!RenameFile(path, path + ".1")) {
        size_.store(0, std::memory_order_relaxed);  // try again one cap later, not at every line
        return;
    }
    const int descriptor = OpenAppendDescriptor(path);
    if (descriptor < 0) return;  // lines go on into the renamed file
    size_.store(DescriptorFileSize(descriptor), std::memory_order_relaxed);
    SwapDescriptor(descriptor_.load(std::memory_order_relaxed), descriptor);
}

void LogFile::Leave() {
    // The last write out of a closing file wakes the closer; taking the closer's lock first
    // means the closer is either before its check or already waiting, never in between.
    if (state_.fetch_sub(1, std::memory_order_acq_rel) != (kClosed | 1)) return;
    std::lock_guard<std::mutex> drained(drained_lock_);
    drained_.notify_all();
}
