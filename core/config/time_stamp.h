#pragma once
#include <cstddef>
#include <ctime>

// Characters of the log's time stamp "DD.MM hh:mm:ss".
inline constexpr std::size_t kTimeStampLength = 14;

// Writes the local time as "DD.MM hh:mm:ss" to out: kTimeStampLength characters, no terminator.
// Each thread works the text out once per second and copies it for the other calls.
void WriteLocalTimeStamp(char* out);

// The local calendar time of a moment, safe to call from any thread.
std::tm LocalCalendarTime(std::time_t moment);
