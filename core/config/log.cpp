#include "log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <optional>
#include <string_view>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/card_data.h"
#include "common/program.h"
#include "config/data_directory.h"
#include "config/file_owner.h"
#include "config/host_config.h"
#include "config/log_file.h"
#include "config/log_size_setting.h"
#include "config/time_stamp.h"

namespace {

// Made by the first caller and never destroyed: detached threads may still log at exit.
// (Not constinit: MinGW's std::mutex has no constant constructor.)
LogFile& TheLogFile() {
    static LogFile* const file = new LogFile;
    return *file;
}

// Why the last OpenLog failed, for the health summary.
struct OpenProblem {
    std::mutex lock;
    std::string text;  // guarded by lock
};
OpenProblem& TheOpenProblem() {
    static OpenProblem* const problem = new OpenProblem;
    return *problem;
}

void SetOpenProblem(const std::string& text) {
    std::lock_guard<std::mutex> guard(TheOpenProblem().lock);
    TheOpenProblem().text = text;
}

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

// Which line ends of the text are the format's own. When the arguments brought none, all of
// them; otherwise only those that close the text as they close the format.
enum class OwnLineEnds { All, Trailing };
OwnLineEnds LineEndsOfFormat(const char* format, const char* text, std::size_t length, std::size_t& trailing) {
    trailing = 0;
    for (std::size_t end = std::strlen(format); end > trailing && format[end - trailing - 1] == '\n';) ++trailing;
    const auto inFormat = std::count(format, format + std::strlen(format), '\n');
    return std::count(text, text + length, '\n') == inFormat ? OwnLineEnds::All : OwnLineEnds::Trailing;
}

// Control characters that came in through the arguments (a reference, pinpad text) could forge
// a line or drive a terminal: shown as "\r", "\n", "\t" or "\xHH". The format's own line ends
// stay. The text's length, or kMaxLogText + 1 when it no longer fits.
std::size_t EscapeControls(const char* format, const char* text, std::size_t length, char* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::size_t trailing = 0;
    const OwnLineEnds own = LineEndsOfFormat(format, text, length, trailing);
    std::size_t size = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char escape[4] = {static_cast<char>(c)};
        std::size_t escapeSize = 1;
        const bool ownLineEnd = c == '\n' && (own == OwnLineEnds::All || i + trailing >= length);
        if ((c < 0x20 || c == 0x7F) && !ownLineEnd) {
            escape[0] = '\\';
            escape[1] = c == '\r' ? 'r' : c == '\n' ? 'n' : c == '\t' ? 't' : 'x';
            escapeSize = escape[1] == 'x' ? 4 : 2;
            escape[2] = kDigits[c >> 4];
            escape[3] = kDigits[c & 0x0F];
        }
        if (size + escapeSize > kMaxLogText) return kMaxLogText + 1;
        std::memcpy(out + size, escape, escapeSize);
        size += escapeSize;
    }
    return size;
}

// The whole line in line (kMaxLine characters); its size. A text over the limit is lost, the
// line still carries its time stamp. Card data in the text is masked.
std::size_t BuildLine(char* line, Stamp stamp, const char* format, va_list args) {
    char text[kMaxLogText + 2];
    const int formatted = std::vsnprintf(text, sizeof text, format, args);
    char shown[kMaxLogText + 1];
    std::size_t length = kMaxLogText + 1;
    if (formatted >= 0 && static_cast<std::size_t>(formatted) <= kMaxLogText) {
        MaskCardData(text, static_cast<std::size_t>(formatted));
        length = EscapeControls(format, text, static_cast<std::size_t>(formatted), shown);
    }
    WipeBytes(text, sizeof text);
    char* out = line;
    if (stamp == Stamp::With) {
        WriteLocalTimeStamp(out);
        out += kTimeStampLength;
        *out++ = ' ';
    }
    if (length <= kMaxLogText) {
        out = CopyWithCrLf(out, shown, shown + length);
        *out++ = ' ';
    }
    *out++ = '\r';
    *out++ = '\n';
    return static_cast<std::size_t>(out - line);
}

std::atomic<LogAlertSink> alertSink{nullptr};

thread_local bool threadMuted = false;

// Error and warning lines go to the system's log too, at their own priority.
void PassAlert(const char* line, std::size_t size) {
    const LogAlertSink sink = alertSink.load(std::memory_order_relaxed);
    if (sink == nullptr) return;
    const std::string_view text(line + kTimeStampLength + 1, size - kTimeStampLength - 1);
    const bool error = text.starts_with("Error");
    if (!error && !text.starts_with("Warning")) return;
    std::string message(text);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    sink(error, message.c_str());
}

enum class Alert { Pass, Keep };

void LogAtLevel(int threshold, Stamp stamp, const char* format, va_list args, Alert alert = Alert::Pass) {
    if (CurrentLogLevel() < threshold || threadMuted) return;
    const bool alerts = alert == Alert::Pass && threshold == 1 && stamp == Stamp::With &&
                        alertSink.load(std::memory_order_relaxed) != nullptr;
    if (!alerts && !TheLogFile().IsOpen()) return;
    char line[kMaxLine];
    const std::size_t size = BuildLine(line, stamp, format, args);
    TheLogFile().Write(line, size);
    if (alerts) PassAlert(line, size);
}

}  // namespace


bool IsLogOpen() { return TheLogFile().IsOpen(); }

void LogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtLevel(1, Stamp::With, format, args);
    va_end(args);
}

void LogMessageFileOnly(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAtLevel(1, Stamp::With, format, args, Alert::Keep);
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
    if (CurrentLogLevel() < 2 || !TheLogFile().IsOpen()) return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr std::size_t kMaxBytes = 2048;
    if (length > kMaxBytes) length = kMaxBytes;
    const auto* data = static_cast<const unsigned char*>(bytes);
    char text[2 * kMaxBytes + 1];
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    MaskCardDataInHex(text, 2 * length);
    text[2 * length] = '\0';
    LogMessage("%s", text);
    WipeBytes(text, sizeof text);
}

void SetLogAlertSink(LogAlertSink sink) { alertSink.store(sink); }

void MuteLogOnThisThread(bool muted) { threadMuted = muted; }

int OpenLog() {
    const std::string path = DataFilePath(Program().logFileName);
    if (path.size() > kMaxLogPath) {
        SetOpenProblem(path + ": " + std::strerror(ENAMETOOLONG));
        errno = ENAMETOOLONG;  // a cut path would name some other file
        return -1;
    }
    const std::string setting = ReadMachineSetting("LOG_MAX_SIZE");
    const std::optional<std::uint64_t> cap = setting.empty() ? kDefaultLogSizeCap : ParseLogSize(setting);
    TheLogFile().SetSizeCap(cap.value_or(kDefaultLogSizeCap));
    std::string owner = DataDirectoryOwnerProblem(GetDataDirectory());
    if (owner.empty()) owner = DataFileOwnerProblem(path);
    if (!owner.empty()) {
        SetOpenProblem(path + ": refused, " + owner);
        errno = EACCES;
        return -1;
    }
    if (!TheLogFile().Open(path)) {
        const int reason = errno;
        SetOpenProblem(path + ": " + std::strerror(reason));
        errno = reason;
        return -1;
    }
    SetOpenProblem("");
    if (!cap) LogMessage("Warning: LOG_MAX_SIZE %s is not a size, %llu bytes used", setting.c_str(),
                         static_cast<unsigned long long>(kDefaultLogSizeCap));
    return 0;
}

void CloseLog() { TheLogFile().Close(); }

std::string LogOpenProblem() {
    std::lock_guard<std::mutex> guard(TheOpenProblem().lock);
    return TheOpenProblem().text;
}

std::string LogFileProblem() {
    const std::string path = DataFilePath(Program().logFileName);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    if (std::filesystem::is_directory(path, error)) return path + ": " + std::strerror(EISDIR);
    const int descriptor = OpenAppendDescriptor(path);
    if (descriptor < 0) return path + ": " + std::strerror(errno);
    CloseDescriptor(descriptor);
    return {};
}

void ReopenLogIfMoved() { TheLogFile().ReopenIfMoved(); }
