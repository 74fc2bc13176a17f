#include <windows.h>

#include <atomic>

#include "common/owner_only_win32.h"
#include "config_file_replace.h"

namespace {

// Several threads may write the file at once, so each writer gets a temporary name of its own.
std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter.fetch_add(1));
}

// The file holds the SMS account's password in clear: nobody else opens it while it is
// written, and only its owner, the system and the administrators may open it afterwards.
HANDLE CreateTemporary(const std::string& path, std::string& name) {
    OwnerOnlyAccess access(OwnerOnlyAccess::Kind::File);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(path);
        const HANDLE file =
            CreateFileA(name.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // ERROR_FILE_EXISTS: left over from an earlier process
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const std::string& contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const std::size_t left = contents.size() - done;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, contents.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
    std::string temporary;
    const HANDLE file = CreateTemporary(path, temporary);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = WriteAll(file, contents) && FlushFileBuffers(file);
    const bool closed = CloseHandle(file) != 0;
    if (!written || !closed ||
        !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}
