/*
 * Keeps the journal's file on Windows: Open creates or opens it with CreateFileA and wraps the
 * handle in a C runtime descriptor, which reading, appending, cutting and committing then use. The
 * tracked size is the length known to be whole; Append cuts a failed write back to it and advances
 * it only after _commit has flushed the data.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "common/no_follow_win32.h"
#include "common/owner_only_win32.h"
#include "journal_file.h"

namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
// For Win32 calls, which report through GetLastError, not errno.
std::string SystemReason(const char* what) {
    return std::string(what) + ": " + std::system_category().message(static_cast<int>(GetLastError()));
}

bool ReadAll(int fd, std::string& contents, std::string& error) {
    contents.clear();
    char buffer[65536];
    for (;;) {
        const int got = _read(fd, buffer, sizeof buffer);
        if (got < 0) {
            error = Reason("read");
            return false;
        }
        if (got == 0) return true;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

bool JournalFile::Open(const std::string& path, std::string& contents, std::string& error) {
    Close();
    // Paid results: a new journal is for its owner, the system and the administrators only.
    OwnerOnlyAccess access(OwnerOnlyAccess::Kind::File);
    // Both sharing flags let other readers, such as the listing tool, open the journal meanwhile;
    // OPEN_ALWAYS creates it when absent, and the security attributes apply only then.
    const HANDLE file = RefuseReparsePoint(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, access.attributes(),
                                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | kNoFollowFlags, nullptr));
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemReason("open");
        return false;
    }
    // Binary: the records hold bytes, not lines.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        error = Reason("open");
        // Not yet owned by a descriptor, so the handle is closed directly.
        CloseHandle(file);
        return false;
    }
    if (!ReadAll(fd, contents, error)) {
        _close(fd);
        return false;
    }
    fd_ = fd;
    size_ = contents.size();
    return true;
}

bool JournalFile::Truncate(std::size_t length, std::string& error) {
    if (_chsize_s(fd_, static_cast<long long>(length)) != 0 || _commit(fd_) != 0) {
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
        const std::size_t left = bytes.size() - done;
        // At most 0x10000000 bytes per call, so the count fits _write's unsigned argument and its
        // int result.
        const unsigned chunk = left > 0x10000000 ? 0x10000000u : static_cast<unsigned>(left);
        const int written = _write(fd_, bytes.data() + done, chunk);
        if (written <= 0) {
            error = Reason("write");
            // Cut back to the last whole length so the next record follows a whole one; if that
            // fails, the partial tail stays for the next start.
            if (_chsize_s(fd_, static_cast<long long>(size_)) != 0) error += " (tail left for the next start)";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    if (_commit(fd_) != 0) {
        error = Reason("commit");
        return false;
    }
    size_ += bytes.size();
    return true;
}

void JournalFile::Close() {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool ReadJournalFile(const std::string& path, std::string& contents, std::string& error) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = Reason("open");
        return false;
    }
    const bool read = ReadAll(fd, contents, error);
    _close(fd);
    return read;
}

MoveResult MoveToFreeName(const std::string& from, const std::string& to, std::string& error) {
    // Without MOVEFILE_REPLACE_EXISTING a file already at that name stays.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return MoveResult::Moved;
    // Read at once, before building the message can change the last error.
    const DWORD code = GetLastError();
    error = SystemReason("move");
    // Either code means the target name is taken, so the caller may try another.
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? MoveResult::NameTaken : MoveResult::Failed;
}
