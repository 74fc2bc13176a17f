#include "log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/program.h"
#include "config/data_directory.h"
#include "config/host_config.h"
#include "config/log_file.h"
#include "config/time_stamp.h"

namespace {

// Ready before any thread runs, and nothing to destroy at exit, when detached threads may
// still log.
constinit LogFile logFile;
static_assert(std::is_trivially_destructible_v<LogFile>);

enum class Stamp { With, Without };

// Stamp, space, a text of nothing but line ends (each stored as CR LF), space, CR LF.
constexpr std::size_t kMaxLine = kTimeStampLength + 1 + 2 * kMaxLogText + 1 + 2;

// The file keeps CR LF line ends on every platform.
char* CopyWithCrLf(char* out, const char* text, const char* end) {
    for (const char* newline; (newline = static_cast<const char*>(std::memchr(text, '\n', end - text))) != nullptr;
         text = newline + 1) {
        out = std::copy(text, newline, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    return std::copy(text, end, out);
}

// The whole line in line (kMaxLine characters); its size. A text over the limit is lost, the
// line still carries its time stamp.
std::size_t BuildLine(char* line, Stamp stamp, const char* format, va_list args) {
    char text[kMaxLogText + 2];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    char* out = line;
    if (stamp == Stamp::With) {
        WriteLocalTimeStamp(out);
        out += kTimeStampLength;
        *out++ = ' ';
    }
    if (length >= 0 && static_cast<std::size_t>(length) <= kMaxLogText) {
        out = CopyWithCrLf(out, text, text + length);
        *out++ = ' ';
    }
    *out++ = '\r';
    *out++ = '\n';
    return static_cast<std::size_t>(out - line);
}

void LogAtLevel(int threshold, Stamp stamp, const char* format, va_list args) {
    if (CurrentLogLevel() < threshold || !logFile.IsOpen()) return;
    char line[kMaxLine];
    logFile.Write(line, BuildLine(line, stamp, format, args));
}

}  // namespace

std::mutex& LogLock() { return logFile.lock(); }

bool IsLogOpen() { return logFile.IsOpen(); }

void LogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtLevel(1, Stamp::With, format, args);
    va_end(args);
}

void LogDetail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtLevel(2, Stamp::With, format, args);
    va_end(args);
}

void LogPlain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtLevel(1, Stamp::Without, format, args);
    va_end(args);
}

void LogHexDump(const void* bytes, std::size_t length) {
    if (CurrentLogLevel() < 2 || !logFile.IsOpen()) return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr std::size_t kMaxBytes = 2048;
    if (length > kMaxBytes) length = kMaxBytes;
    const auto* data = static_cast<const unsigned char*>(bytes);
    char text[2 * kMaxBytes + 1];
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    text[2 * length] = '\0';
    LogMessage("%s", text);
}

int OpenLog() {
    const std::string path = DataFilePath(Program().logFileName);
    if (path.size() > kMaxLogPath) return -1;  // a cut path would name some other file
    return logFile.Open(path) ? 0 : -1;
}

void CloseLog() { logFile.Close(); }
