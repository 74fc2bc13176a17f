/*
 * Turns argv into one CommandLine, reading the options left to right. --help or --version ends the
 * reading at once, whatever follows. The first unknown option or bad value gives an Error result
 * that carries its message. Each value is taken from the next argument, and a repeated option
 * keeps its last value.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

// Accepts only a whole decimal number from 0 to 86,400,000 (one day in milliseconds) with nothing
// after it, e.g. "2500" gives 2500, while "25x", "" or "-1" give false; value is only written on
// success.
bool ParseDelay(const char* text, int& value) {
    char* end = nullptr;
    // Cleared so that an out-of-range ERANGE from strtol is not confused with an errno left over
    // from earlier calls.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < 0 || parsed > 24L * 3600 * 1000) return false;
    value = static_cast<int>(parsed);
    return true;
}

CommandLine Failed(std::string error) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = std::move(error);
    return line;
}

}  // namespace

const char* CommandLineUsage() {
    return "usage: Termbridge [options]\n"
           "The pinpad host's desktop program: one window over the pinpad link.\n"
           "\n"
           "  --screenshot FILE            save the window as PNG after the delay, then exit\n"
           "  --screenshot-delay-ms N      delay before the picture (default 3000)\n"
           "  --version                    print the version and exit\n"
           "  --help                       print this text and exit\n"
           "\n"
           "Environment: TERMBRIDGE_REGISTRY, TERMBRIDGE_PORTS_DIR, TERMBRIDGE_RC_PORT,\n"
           "TERMBRIDGE_D2XX_LIBRARY; the display is Qt's (DISPLAY, QT_QPA_PLATFORM).\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    // argv[0] is the program's own name and is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (option == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (option != "--screenshot" && option != "--screenshot-delay-ms") {
            return Failed("unknown option " + std::string(option));
        }
        // An option that ends argv with no value fails, e.g. "--screenshot" given last.
        if (i + 1 >= argc) return Failed(std::string(option) + " needs a value");
        const char* value = argv[++i];
        if (option == "--screenshot") {
            line.screenshotFile = value;
        } else if (!ParseDelay(value, line.screenshotDelayMs)) {
            return Failed("--screenshot-delay-ms needs a number of milliseconds");
        }
    }
    return line;
}
