/*
 * Keeps the journal's file on POSIX through one descriptor opened for appending: Open reads the
 * whole file and records its size, Append writes and flushes each record, and Truncate cuts a
 * damaged tail. The tracked size is the length known to be whole, so a failed write is cut back to
 * it. A new or moved name is also flushed in its directory.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal_file.h"

namespace {

// Card results and references: for the owner's eyes only.
constexpr mode_t kJournalMode = 0600;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool ReadAll(int fd, std::string& contents, std::string& error) {
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is tried again; zero ends the loop at end of file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = Reason("read");
            return false;
        }
        if (got == 0) return true;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

// A file just created is durable only once its directory entry is.
void SyncDirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A path without a slash lies in the current directory, and "/x" lies in the root.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a directory that cannot be opened is skipped.
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool JournalFile::Open(const std::string& path, std::string& contents, std::string& error) {
    Close();
    // O_NOFOLLOW refuses a symbolic link as the journal; the owner-only mode applies only when the
    // file is created.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kJournalMode);
    if (fd < 0) {
        error = Reason("open");
        return false;
    }
    if (!ReadAll(fd, contents, error)) {
        close(fd);
        return false;
    }
    fd_ = fd;
    size_ = contents.size();
    // A file created here is empty, so an empty one gets its directory entry flushed.
    if (contents.empty()) SyncDirectoryOf(path);
    return true;
}

bool JournalFile::Truncate(std::size_t length, std::string& error) {
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0 || fdatasync(fd_) != 0) {
        error = Reason("truncate");
        return false;
    }
    size_ = length;
    return true;
}

bool JournalFile::Append(const std::string& bytes, std::string& error) {
    if (fd_ < 0) {
        error = "not open";
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = Reason("write");
            // Cut back to the last whole length so the next record follows a whole one; if that
            // fails, the partial tail stays for the next start.
            if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) error += " (tail left for the next start)";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    if (fdatasync(fd_) != 0) {
        error = Reason("fdatasync");
        return false;
    }
    size_ += bytes.size();
    return true;
}

void JournalFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool ReadJournalFile(const std::string& path, std::string& contents, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = Reason("open");
        return false;
    }
    const bool read = ReadAll(fd, contents, error);
    close(fd);
    return read;
}

MoveResult MoveToFreeName(const std::string& from, const std::string& to, std::string& error) {
    // link + unlink instead of rename: rename would replace a file already at that name.
    if (link(from.c_str(), to.c_str()) != 0) {
        error = Reason("link");
        // EEXIST means a file already holds that name, so the caller may try another.
        return errno == EEXIST ? MoveResult::NameTaken : MoveResult::Failed;
    }
    if (unlink(from.c_str()) != 0) {
        error = Reason("unlink");
        return MoveResult::Failed;
    }
    SyncDirectoryOf(from);
    return MoveResult::Moved;
}
