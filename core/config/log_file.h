#pragma once
// The log's file: one descriptor opened for appending, shared by every thread that logs.
// A line is one write call; the kernel appends each write whole, so lines never mix and no lock
// is held while writing. Closing waits for the writes in flight, so none meets a closed or
// reused descriptor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class LogFile {
public:
    // Opens or creates path for appending; a file already open is closed first. On failure the
    // file already open stays open.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return (state_.load(std::memory_order_relaxed) & kClosed) == 0; }
    // Appends the bytes with one write; nothing when the file is closed.
    void Write(const char* bytes, std::size_t size);
    // Serialises opening and closing; a close under it waits for every write in flight.
    std::mutex& lock() { return lock_; }

private:
    static constexpr std::uint32_t kClosed = 1u << 31;

    void CloseLocked();
    void Leave();

    std::mutex lock_;
    // kClosed while there is no file, plus the number of writes in flight.
    std::atomic<std::uint32_t> state_{kClosed};
    std::atomic<int> descriptor_{-1};
};

// The platform's side: an append-only descriptor, -1 on failure; one whole write; close.
int OpenAppendDescriptor(const std::string& path);
void WriteDescriptor(int descriptor, const char* bytes, std::size_t size);
void CloseDescriptor(int descriptor);
