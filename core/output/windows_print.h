#pragma once
// One print job per ticket on the system's default printer.
// Order of calls: BeginWindowsPrint, SetWindowsPrintSize(Normal), any number of
// PrintWindowsLine and SetWindowsPrintSize, EndWindowsPrint (only after a good begin).

#include <memory>
#include <optional>

#include "output/print_device.h"
#include "output/ticket_layout.h"

struct OutputState;

inline constexpr const char* kPrintJobName = "Corvanta(c) printout";

// The device and page layout of one job. It belongs to the one call that prints the ticket,
// so a serial thread left blocked in the print system and given up on never touches the job
// of the thread that replaced it.
struct WindowsPrintJob {
    std::unique_ptr<PrintDevice> device;  // from BeginWindowsPrint to EndWindowsPrint
    std::optional<TicketLayout> layout;
};

// The job's device comes from output.makePrintDevice.
// 0 = the job and its page are open; -1 = no default printer, or the job did not start.
int BeginWindowsPrint(OutputState& output, WindowsPrintJob& job);
void SetWindowsPrintSize(WindowsPrintJob& job, TicketSize size);
void PrintWindowsLine(WindowsPrintJob& job, const char* text);
void EndWindowsPrint(WindowsPrintJob& job);
