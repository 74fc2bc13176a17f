#include "config/log.h"
#include "event_log.h"
#include "journal_alerts.h"
#include "service_names.h"
#include "service_status_handle_win32.h"

namespace {

void WriteToEventLog(bool error, const char* text) {
    WriteEventLogEntry(kServiceName, text, error ? EventType::Error : EventType::Warning);
}

}  // namespace

// Under the service manager nobody reads the console; in a console the log file suffices.
void PassLogAlertsToJournal() { SetLogAlertSink(ServiceStatusHandle() != nullptr ? WriteToEventLog : nullptr); }
