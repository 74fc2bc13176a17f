/*
 * Stores, journals and prints a ticket stream. PrintTicket re-reads the configuration, journals
 * and stores the stream, and prints unless the service is set up for an external ECR printer.
 * ReprintTicket opens a print job and lets WalkTicketRecords drive PrintingRecordHandler, whose
 * callbacks turn each text line and size tag into a call on that job.
 */
#include "ticket_print.h"

#include <algorithm>

#include "common/program.h"
#include "config/config_file.h"
#include "config/log.h"
#include "journal/journal.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "output/ticket_records.h"
#include "output/windows_print.h"

namespace {

class PrintingRecordHandler : public TicketRecordHandler {
public:
    explicit PrintingRecordHandler(WindowsPrintJob& job) : job_(job) {}
    void OnTextLine(const char* text) override { PrintWindowsLine(job_, text); }
    void OnSize(TicketSize size) override { SetWindowsPrintSize(job_, size); }
    void OnUnknownTag(std::uint8_t /*tag*/) override {
        LogMessage("Warning: Unrecognized tag from the copy file");
    }

private:
    WindowsPrintJob& job_;
};

// Only the service leaves printing to the external cash register; the desktop program prints
// whatever the printer type.
bool CashRegisterPrints(const HostConfig& config) {
    return !IsDesktopProgram() && config.printerType == static_cast<std::int32_t>(PrinterKind::ExternalEcr);
}

}  // namespace

int PrintTicket(OutputState& output, const std::uint8_t* stream, std::size_t length) {
    ReadConfiguration();
    const HostConfig config = GetHostConfig();
    output.journal.Ticket(stream, std::min(length, kLastTicketSize));
    // The stored length, not the one received, is what gets printed, so the first print and a
    // reprint show the same bytes.
    const std::size_t stored = StoreLastTicket(output, stream, length);
    if (CashRegisterPrints(config)) {
        LogMessage("Printer type = external ECR printer, no printing currently, just backuping the ticket.");
        return 0;
    }
    return ReprintTicket(output, stream, stored);
}

// Tickets always go to the default printer, whatever printer the configuration names; the
// shared configuration keeps naming it.
int ReprintTicket(OutputState& output, const std::uint8_t* stream, std::size_t length) {
    const std::size_t stored = std::min(length, kLastTicketSize);
    WindowsPrintJob job;
    if (BeginWindowsPrint(output, job) != 0) return -1;
    // Each ticket starts at normal size, as the print job's call order requires.
    SetWindowsPrintSize(job, TicketSize::Normal);
    PrintingRecordHandler handler(job);
    const std::size_t walked = WalkTicketRecords(stream, stored, handler);
    // A record that runs past the end stops the walk; the rest is left out, and the job still ends
    // and returns 0.
    if (walked < stored) LogMessage("Warning: ticket record cut short at byte %d, dropped", static_cast<int>(walked));
    EndWindowsPrint(job);
    return 0;
}
