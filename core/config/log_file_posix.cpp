#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "log_file.h"

int OpenAppendDescriptor(const std::string& path) {
    // O_APPEND: every write lands at the end, also after someone truncated the file.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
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
