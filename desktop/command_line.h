#pragma once
// Termbridge's command line, read before Qt starts: --help and --version need no display.

#include <string>

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::string screenshotFile;       // empty: no picture
    int screenshotDelayMs = 3000;     // from the window being shown
    std::string error;                // for Action::Error
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

const char* CommandLineUsage();
