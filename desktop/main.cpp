/*
 * Starts the desktop program. The command line is handled before any Qt object exists. The host,
 * the application and the main window are built next. A second running copy is turned away, and
 * the window's own loop runs until the program ends. With --screenshot, a timer saves the window's
 * picture and then closes the window.
 */
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "artwork.h"
#include "command_line.h"
#include "common/program.h"
#include "config/data_directory.h"
#include "host/host.h"
#include "screenshot.h"
#include "single_instance.h"
#include "termbridge_dlg.h"

int main(int argc, char* argv[]) {
    SetProgramKind(ProgramKind::Desktop);
    // Before Qt: asking for the usage or the version needs no display.
    const CommandLine command = ParseCommandLine(argc, argv);
    switch (command.action) {
        // Exit codes: 0 for help, version, a second copy or a start-up that stops; 2 for a bad
        // command line; 1 only when the picture cannot be saved.
        case CommandLine::Action::Help: std::fputs(CommandLineUsage(), stdout); return 0;
        case CommandLine::Action::Version: std::printf("%s\n", Program().versionText); return 0;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "Termbridge: %s\n%s", command.error.c_str(), CommandLineUsage());
            return 2;
        case CommandLine::Action::Run: break;
    }

    // Built before the application, so the application is destroyed before the host when main
    // returns.
    Host host;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Termbridge"));
    if (ProgramIcon().isNull()) {
        QMessageBox::warning(nullptr, QStringLiteral("Termbridge"), QStringLiteral("Could not load icon."));
    }

    CTermbridgeDlg window(host.parts());
    // Before the log and the settings are touched: a second copy writes nothing.
    SingleInstance instance(QString::fromStdString(GetDataDirectory()));
    // False means another copy came first: this one asks it forward, tells the user, and ends with
    // 0.
    if (!instance.TakeFirst([&window] { window.ShowToTheCashier(); })) {
        instance.RaiseFirst();
        QMessageBox::information(nullptr, QStringLiteral("Termbridge"), QStringLiteral("Termbridge is already running"));
        return 0;
    }
    // A start-up that does not go through ends the program before the window's loop runs.
    if (!window.StartUp()) return 0;
    int exitCode = 0;
    if (!command.screenshotFile.empty()) {
        const ScreenshotRequest screenshot{QString::fromStdString(command.screenshotFile), command.screenshotDelayMs};
        // The callback runs from the timer inside window.exec() below, so the captured references
        // are still alive; ExitProgram then ends that loop and main returns the code set here.
        ScheduleScreenshot(window, screenshot, [&window, &exitCode, screenshot](bool saved) {
            if (!saved) {
                std::fprintf(stderr, "Termbridge: could not save %s\n", qPrintable(screenshot.file));
                exitCode = 1;
            }
            window.ExitProgram();
        });
    }
    // The dialog's own loop is the program's event loop; nothing calls app.exec().
    window.exec();
    return exitCode;
}
