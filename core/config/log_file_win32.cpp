#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "common/no_follow_win32.h"
#include "log_file.h"

namespace {

// The caller tells why the log is not open from errno, as on POSIX.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    default:
        return EIO;
    }
}

}  // namespace

int OpenAppendDescriptor(const std::string& path) {
    // Append access alone: the system puts every write at the end, also after someone truncated
    // the file. Sharing delete lets the file be renamed away by a rotation while it is open.
    const HANDLE file = RefuseReparsePoint(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | kNoFollowFlags, nullptr));
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (descriptor < 0) CloseHandle(file);
    return descriptor;
}

void WriteDescriptor(int descriptor, const char* bytes, std::size_t size) {
    // Errors are ignored, as with any log line. _write holds the descriptor's lock, so a swap
    // never closes the file under it.
    while (size > 0) {
        const unsigned chunk = size > 0x10000000 ? 0x10000000u : static_cast<unsigned>(size);
        const int written = _write(descriptor, bytes, chunk);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void CloseDescriptor(int descriptor) { _close(descriptor); }

void SwapDescriptor(int descriptor, int replacement) {
    _dup2(replacement, descriptor);
    _close(replacement);
}

std::uint64_t DescriptorFileSize(int descriptor) {
    LARGE_INTEGER size{};
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// An open log cannot be renamed here: the file it names is always its own.
bool DescriptorNamedBy(int /*descriptor*/, const std::string& /*path*/) { return true; }
