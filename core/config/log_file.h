#pragma once
// The log's file: one descriptor opened for appending, shared by every thread that logs.
// A line is one write call; the kernel appends each write whole, so lines never mix and no lock
// is held while writing. Closing waits for the writes in flight, so none meets a closed or
// reused descriptor.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class LogFile {
public:
    // Opens or creates path for appending. A file already open is swapped for the new one in
    // place, so that no line is lost to a closed moment (reopening after a rotation). On
    // failure the file already open stays open.
    bool Open(const std::string& path);
    // Past this many bytes the file is renamed to "<path>.1" (replacing an older one) and a new
    // one started, lossless as with Open; 0 = no limit.
    void SetSizeCap(std::uint64_t bytes) { cap_.store(bytes, std::memory_order_relaxed); }
    void Close();
    // Opens the path anew when it no longer names the open file (another program renamed it
    // and sent no signal); the lines written meanwhile stay in the renamed file.
    void ReopenIfMoved();
    bool IsOpen() const { return (state_.load(std::memory_order_relaxed) & kClosed) == 0; }
    // Appends the bytes with one write; nothing when the file is closed.
    void Write(const char* bytes, std::size_t size);

private:
    static constexpr std::uint32_t kClosed = 1u << 31;
    static constexpr std::size_t kPathCapacity = 4096;

    void CloseLocked();
    void Leave();
    // Counts the bytes written and rotates the file once they pass the cap.
    void Account(std::size_t size);
    void RotateLocked();

    std::mutex lock_;  // serialises opening and closing; a close under it waits for every write in flight
    // kClosed while there is no file, plus the number of writes in flight.
    std::atomic<std::uint32_t> state_{kClosed};
    // The closer waits here for the last write in flight. Not an atomic wait: MinGW's libstdc++
    // builds that on a condition variable of its own and can miss the wake-up for ever.
    std::mutex drained_lock_;
    std::condition_variable drained_;
    std::atomic<int> descriptor_{-1};
    std::atomic<std::uint64_t> cap_{0};
    std::atomic<std::uint64_t> size_{0};  // of the file, as far as we wrote it
    char path_[kPathCapacity] = {};        // guarded by lock_
};

// The platform's side: an append-only descriptor, -1 on failure; one whole write; close.
int OpenAppendDescriptor(const std::string& path);
// Makes descriptor refer to replacement's file in one step and closes replacement.
void SwapDescriptor(int descriptor, int replacement);
// The file's size now; 0 when it cannot be told.
std::uint64_t DescriptorFileSize(int descriptor);
// False when path names no file, or another file than the descriptor's; true when it cannot be told.
bool DescriptorNamedBy(int descriptor, const std::string& path);
// Renames from to to, replacing to; false on failure.
bool RenameFile(const std::string& from, const std::string& to);
void WriteDescriptor(int descriptor, const char* bytes, std::size_t size);
void CloseDescriptor(int descriptor);
