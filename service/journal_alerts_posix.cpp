#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/log.h"
#include "journal_alerts.h"

namespace {

// journald reads a "<priority>" prefix of each line on the service's standard error.
void WriteToJournal(bool error, const char* text) {
    const std::string line = "<" + std::to_string(error ? LOG_ERR : LOG_WARNING) + ">" + text + "\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void PassLogAlertsToJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    SetLogAlertSink(stream != nullptr && *stream != '\0' ? WriteToJournal : nullptr);
}
