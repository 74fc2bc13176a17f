#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log_file.h"

int OpenAppendDescriptor(const std::string& path) {
    // O_APPEND: every write lands at the end, also after someone truncated the file. A link
    // put in the log's place could make us append to any file: refused. 0640: the
    // administrators' group reads it.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
}

void WriteDescriptor(int descriptor, const char* bytes, std::size_t size) {
    // Errors are ignored, as with any log line; a short write is finished like fwrite would.
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void CloseDescriptor(int descriptor) { ::close(descriptor); }

void SwapDescriptor(int descriptor, int replacement) {
    // dup3 replaces the open file behind the number in one step: no write meets a closed one.
    while (::dup3(replacement, descriptor, O_CLOEXEC) < 0 && errno == EINTR) {
    }
    ::close(replacement);
}

std::uint64_t DescriptorFileSize(int descriptor) {
    struct stat info;
    return ::fstat(descriptor, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool DescriptorNamedBy(int descriptor, const std::string& path) {
    struct stat open;
    struct stat named;
    if (::fstat(descriptor, &open) != 0) return true;
    if (::stat(path.c_str(), &named) != 0) return errno != ENOENT;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
