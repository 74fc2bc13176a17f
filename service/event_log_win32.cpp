#include <windows.h>

#include "event_log.h"
#include "wide_text_win32.h"

namespace {

// A source is registered for each entry, as the service writes only a few; the event log
// takes entries of several threads side by side.
class EventLogApiSink : public EventLogSink {
public:
    void Write(const char* source, EventType type, const std::string& message) override {
        const std::wstring name = WideText(source);
        const HANDLE eventSource = RegisterEventSourceW(nullptr, name.c_str());
        if (eventSource == nullptr) return;
        const std::wstring text = WideText(message);
        LPCWSTR strings[2] = {name.c_str(), text.c_str()};
        ReportEventW(eventSource, static_cast<WORD>(type), 0, 0, nullptr, 2, 0, strings, nullptr);
        DeregisterEventSource(eventSource);
    }
};

}  // namespace

EventLogSink& SystemEventLog() {
    static EventLogApiSink sink;
    return sink;
}
