/*
 * Runs a ticket print job on the device that OutputState supplies. BeginWindowsPrint builds the
 * device and its layout and opens the document, releasing both on failure. The size and line calls
 * do nothing once the job is released, and EndWindowsPrint closes the document and then releases
 * the job.
 */
#include "windows_print.h"

#include "common/program.h"
#include "common/ui_hook.h"
#include "config/log.h"
#include "output/output_state.h"

namespace {

constexpr const char* kMessageCaption = "Termbridge";

// Only the desktop program has a user to tell; the print request does not wait for the box.
void ShowBox(const char* text) {
    if (IsDesktopProgram()) Ui().ShowMessage(text, kMessageCaption, MessageIcon::Information);
}

// The layout holds a reference to the device, so it is released first.
void ReleaseJob(WindowsPrintJob& job) {
    job.layout.reset();
    job.device.reset();
}

}  // namespace

int BeginWindowsPrint(OutputState& output, WindowsPrintJob& job) {
    job.device = output.makePrintDevice();
    job.layout.emplace(*job.device);

    switch (job.device->BeginDocument(kPrintJobName)) {
        case DocumentStart::Started:
            return 0;
        case DocumentStart::NoDefaultPrinter:
            ShowBox("**NO DEFAULT PRINTER FOUND, PRINTING ABORTED**");
            LogMessage("Error during printing - no default printer installed");
            break;
        case DocumentStart::JobNotStarted:
            ShowBox("**PRINTER <StartDoc> FUNCTION FAILED, PRINTING ABORTED**\n");
            LogMessage("Error during printing - no default printer installed - 2");
            break;
    }
    // Released here so that a failed job leaves nothing for later calls to draw on.
    ReleaseJob(job);
    return -1;
}

void SetWindowsPrintSize(WindowsPrintJob& job, TicketSize size) {
    LogMessage(size == TicketSize::Big ? "Setting SIZE BIG" : "Setting SIZE NORMAL");
    if (job.layout) job.layout->SetSize(size);
}

void PrintWindowsLine(WindowsPrintJob& job, const char* text) {
    if (job.layout && text != nullptr) job.layout->PrintLine(text);
}

void EndWindowsPrint(WindowsPrintJob& job) {
    // Skipped when the begin failed and the device is already gone.
    if (job.device) job.device->EndDocument();
    ReleaseJob(job);
}
