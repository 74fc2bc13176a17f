#pragma once
// The trace log: one file per program in the data directory, one line per call, in the file
// (one write, nothing buffered) when the call returns.

#include <cstddef>
#include <mutex>
#include <string>

#include "common/printf_format.h"

// Level 1 and up, with a time stamp: progress and every error.
void LogMessage(const char* format, ...) TB_PRINTF_FORMAT(1, 2);
// LogMessage for a line that reads "Error" but reports no fault (a client that closed between
// two messages): the file keeps it, the system's log does not get it.
void LogMessageFileOnly(const char* format, ...) TB_PRINTF_FORMAT(1, 2);
// Level 2 and up, with a time stamp: per-packet and per-message traces.
void LogDetail(const char* format, ...) TB_PRINTF_FORMAT(1, 2);
// Level 1 and up, no time stamp: text the pinpad asks us to log.
void LogPlain(const char* format, ...) TB_PRINTF_FORMAT(1, 2);
// Level 2 and up: the first 2048 bytes as upper-case hex digits.
void LogHexDump(const void* bytes, std::size_t length);

// 0 = open, -1 = the file could neither be opened nor created (errno says why). Opening an open
// log reopens it (after a rotation by another program) without losing a line. The size cap is
// the LOG_MAX_SIZE machine setting, default 50 MB.
int OpenLog();
void CloseLog();
// Follows a rotation that no signal announced: when the log's name no longer leads to the open
// file, a new file of that name is begun.
void ReopenLogIfMoved();
bool IsLogOpen();
// Why the last OpenLog failed ("<path>: <reason>"); empty when it did not, or none was made.
std::string LogOpenProblem();
// Why the log file, where it exists, could not be opened for appending; it is neither created
// nor changed. Empty when it could be, or is not there yet.
std::string LogFileProblem();

// Drops every line this thread logs while set: a connection whose lines would only feed a flood.
void MuteLogOnThisThread(bool muted);

// Receives every LogMessage text that starts with "Error" or "Warning", open log or not: the
// service passes them to the system's log.
using LogAlertSink = void (*)(bool error, const char* text);
void SetLogAlertSink(LogAlertSink sink);

// Longest message text that still makes it into a line.
inline constexpr std::size_t kMaxLogText = 1022;
// Longest full path of the log file.
inline constexpr std::size_t kMaxLogPath = 256;
