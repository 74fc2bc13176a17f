/*
 * Maps the first argument to one action and returns the process's exit code: 0 on success, 1 when
 * the install or the foreground run fails, 2 for an unknown parameter, and the check's own result
 * for -check. Run and -install hand a service object built from the host's parts to the service
 * dispatcher. -foreground runs the same object in this console and judges success by both the
 * run's error and the exit code the service last reported.
 */
#include "command_line.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "configuration_check.h"
#include "termbridge_service.h"
#include "service_dispatcher.h"
#include "service_install.h"
#include "service_names.h"

namespace {

enum class Command { Run, Install, Remove, Foreground, Check, Help, Version, Unknown };

constexpr int kExitFailure = 1;  // -install that did not install
// A parameter we do not know, as the other programs of the system say it.
constexpr int kExitUsage = 2;

// Matches when text, lowered letter by letter, equals word in full. Word must be lowercase, so
// "INSTALL" matches "install" but "installx" does not.
bool SameWord(const char* text, const char* word) {
    for (; *text != '\0' && *word != '\0'; ++text, ++word) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
    }
    return *text == *word;
}

Command ParseCommand(int argc, char** argv) {
    // Only argv[1] counts, and only with a leading '-' or '/'. With no argument, or one such as
    // "foo", the program runs as the service.
    if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/')) return Command::Run;
    const char* word = argv[1] + 1;
    if (SameWord(word, "install")) return Command::Install;
    if (SameWord(word, "remove")) return Command::Remove;
    if (SameWord(word, "foreground")) return Command::Foreground;
    if (SameWord(word, "check")) return Command::Check;
    // The prefix is stripped first, so "--help" arrives here as "-help" and "/?" as "?".
    if (SameWord(word, "-help") || SameWord(word, "help") || SameWord(word, "h") || SameWord(word, "?")) {
        return Command::Help;
    }
    if (SameWord(word, "-version") || SameWord(word, "version")) return Command::Version;
    return Command::Unknown;
}

// Flushes so the text is out before the dispatcher run that follows it under Run.
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "Parameters:\n");
    std::fprintf(out, " -install  to install the service.\n");
    std::fprintf(out, " -remove   to remove the service.\n");
    std::fprintf(out, " -foreground  to run the service in this console, without %s.\n", kServiceManagerName);
    std::fflush(out);
}

void PrintHelp() {
    PrintUsage(stdout);
    std::printf(" -check    to print the configuration and its warnings (exit 1 when there are any).\n");
    std::printf(" --version to print the version.\n");
    std::printf("Without a parameter the program runs as the service under %s.\n", kServiceManagerName);
}

void ReportRunFailure(std::uint32_t error) {
    // Prints nothing on 0; error 5 prints as 0x00000005.
    if (error != 0) std::printf("Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(error));
}

std::uint32_t RunUnderDispatcher(Host& host) {
    CTermbridgeService service(kServiceName, host.parts());
    return RunServiceDispatcher(service);
}

// False when the service could not run (its start refused, say).
bool RunInForeground(Host& host) {
    CTermbridgeService service(kServiceName, host.parts());
    const std::uint32_t error = RunServiceInForeground(service);
    ReportRunFailure(error);
    return error == 0 && service.Status().win32ExitCode == 0;
}

}  // namespace

int RunCommandLine(Host& host, int argc, char** argv) {
    switch (ParseCommand(argc, argv)) {
    case Command::Run:
        PrintUsage(stdout);
        ReportRunFailure(RunUnderDispatcher(host));
        break;
    case Command::Install:
        // The dispatcher's result only picks the message; either way the exit code is 0.
        if (!InstallService()) return kExitFailure;
        std::printf(RunUnderDispatcher(host) == 0 ? "Service started\n" : "Service will be started on next reboot\n");
        break;
    case Command::Remove:
        // The process exits with 0 whatever the removal did.
        RemoveService();
        break;
    case Command::Foreground:
        if (!RunInForeground(host)) return kExitFailure;
        break;
    case Command::Check:
        return CheckConfiguration();
    case Command::Help:
        PrintHelp();
        break;
    case Command::Version:
        std::printf("%s %s\n", kServiceName, TB_VERSION);
        break;
    case Command::Unknown:
        std::fprintf(stderr, "%s: unknown parameter %s\n", kServiceName, argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }
    return 0;
}
