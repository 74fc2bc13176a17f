#pragma once
// The journal's file on disk: read whole at start, then appended to and flushed record by record.

#include <cstddef>
#include <string>

class JournalFile {
public:
    JournalFile() = default;
    ~JournalFile() { Close(); }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Opens (creating it, for the owner only) the file for appending and reads what it holds.
    // False with the system's reason when it cannot be opened or read.
    bool Open(const std::string& path, std::string& contents, std::string& error);
    // Cuts the file to its first length bytes (a damaged tail) and flushes that.
    bool Truncate(std::size_t length, std::string& error);
    // Writes the bytes at the end and flushes them to the disk. A write that fails half-way is
    // cut off again, so that the next record still follows a whole one.
    bool Append(const std::string& bytes, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

private:
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Reads a journal without opening it for writing (for the listing tool). False when unreadable.
bool ReadJournalFile(const std::string& path, std::string& contents, std::string& error);
// Moves a file we must not write aside, next to it, under a name no other file has.
bool MoveJournalAside(const std::string& path, std::string& aside, std::string& error);

enum class MoveResult { Moved, NameTaken, Failed };
// Renames from to to, never replacing a file already at to; durable once it returns Moved.
// The system's reason in error unless Moved.
MoveResult MoveToFreeName(const std::string& from, const std::string& to, std::string& error);
