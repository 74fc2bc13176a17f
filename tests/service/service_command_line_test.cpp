// The command line of the built program, with the unit directory and systemctl redirected to a
// private directory and a recording stand-in.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service_process.h"
#include "support/test_env.h"

namespace {

// The exact usage text. A console run prints it on standard output; after an unknown switch it
// goes to standard error.
const std::string kUsage =
    "Parameters:\n"
    " -install  to install the service.\n"
    " -remove   to remove the service.\n"
    " -foreground  to run the service in this console, without systemd.\n";
const std::string kUnitName = "TermbridgeService.service";

// Records each call; "is-active" prints the first line of `states` (dropping it while more
// follow), "stop" replaces them by `after-stop`; a file `fail-<command>` makes that command fail.
const char* kFakeSystemctl = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
[ -e "$dir/fail-$1" ] && exit 1
case "$1" in
is-active)
    state=inactive
    if [ -s "$dir/states" ]; then
        state=$(head -n 1 "$dir/states")
        if [ "$(wc -l < "$dir/states")" -gt 1 ]; then
            tail -n +2 "$dir/states" > "$dir/states.next" && mv "$dir/states.next" "$dir/states"
        fi
    fi
    echo "$state"
    [ "$state" = active ] && exit 0
    exit 3;;
stop)
    [ -e "$dir/after-stop" ] && cp "$dir/after-stop" "$dir/states";;
esac
exit 0
)sh";

// Keeps only the pieces that end in '\n': "a\nb" gives {"a"}, and empty text gives an empty
// vector. The fake systemctl writes each call with echo, so every call ends in a newline.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// A private data directory, unit directory and systemctl for one run of the program.
class FakeSystem {
public:
    // The script must be executable (0755) for the program to run it. The unit directory exists
    // from the start, so a case has to remove it to test a missing one.
    FakeSystem() {
        std::filesystem::create_directory(UnitDirectory());
        WriteWholeFile(Systemctl(), kFakeSystemctl);
        chmod(Systemctl().c_str(), 0755);
    }

    std::string UnitDirectory() const { return dir_.File("units"); }
    std::string UnitFile() const { return UnitDirectory() + "/" + kUnitName; }
    std::string Systemctl() const { return dir_.File("systemctl"); }
    // One entry per systemctl invocation, with its arguments joined by spaces as the script's "$*"
    // prints them.
    std::vector<std::string> Calls() const { return Lines(ReadWholeFile(dir_.File("calls"))); }
    bool UnitExists() const { return std::filesystem::exists(UnitFile()); }

    // One state per line, as successive "is-active" calls report them.
    void SetStates(const std::string& states) { WriteWholeFile(dir_.File("states"), states); }
    // The script's stop branch copies this file over states, so the is-active calls that follow a
    // stop see these lines.
    void SetStatesAfterStop(const std::string& states) { WriteWholeFile(dir_.File("after-stop"), states); }
    // Only the file's existence matters. The script logs the call before it checks for this file,
    // so a failed command still appears in Calls().
    void FailCommand(const std::string& command) { WriteWholeFile(dir_.File("fail-" + command), ""); }

    // The three environment variables move the program's unit directory, systemctl and
    // packaged-unit directory into this object's private directory.
    ServiceRun Run(const std::vector<std::string>& arguments) {
        return RunServiceProgram(arguments, {"TERMBRIDGE_UNIT_DIR=" + UnitDirectory(), "TERMBRIDGE_SYSTEMCTL=" + Systemctl(),
                                             "TERMBRIDGE_PACKAGED_UNIT_DIR=" + PackagedUnitDirectory()});
    }
    // Where the package's unit would be; empty unless a case puts one there.
    std::string PackagedUnitDirectory() const { return dir_.File("packaged"); }
    // This is the directory that a written unit's WorkingDirectory line is expected to name.
    const std::string& DataDirectory() const { return dir_.path(); }

private:
    TempDataDir dir_;
};

// Without systemd there is nothing to run under: the usage, then the dispatcher's failure.
TEST(ServiceCommandLine, FromConsoleShowsUsageAndDispatcherFailure) {
    FakeSystem system;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"no argument", {}},
        {"word without switch character", {"install"}},
        {"empty argument", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments in these cases do not start with a switch character, so they are not
        // parsed as switches; the program goes on to the dispatcher, which fails but still leaves
        // exit code 0.
        const ServiceRun run = system.Run(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, kUsage + "Service failed to run w/err 0x0000006b\n");
        EXPECT_EQ(run.errors, "");
    }
    // The calls file is shared by all the cases, so this checks that none of them ran systemctl.
    EXPECT_TRUE(system.Calls().empty());
}

// A typo must not pass for success: it names itself on standard error and exits 2.
TEST(ServiceCommandLine, UnknownSwitchIsAnError) {
    FakeSystem system;
    // The list holds prefixes and extensions of real switches, a double-dash form and bare switch
    // characters, so a switch must match as a whole word. "--install" is refused even though
    // "--help" is accepted.
    for (const char* argument : {"-bogus", "/x", "-", "/", "-installer", "-remov", "--install", "-foregrund"}) {
        SCOPED_TRACE(argument);
        const ServiceRun run = system.Run({argument});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output, "");
        // Nothing goes to standard output: standard error carries the error line, then the usage.
        EXPECT_EQ(run.errors, std::string("TermbridgeService: unknown parameter ") + argument + "\n" + kUsage);
    }
    EXPECT_TRUE(system.Calls().empty());
    EXPECT_FALSE(system.UnitExists());
}

TEST(ServiceCommandLine, HelpAndVersionGoToStandardOutput) {
    FakeSystem system;
    const struct {
        const char* argument;
        std::string start;
    } cases[] = {
        {"--help", kUsage}, {"-help", kUsage}, {"/?", kUsage}, {"--version", "TermbridgeService 1."},
        {"-VERSION", "TermbridgeService 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const ServiceRun run = system.Run({c.argument});
        EXPECT_EQ(run.exitCode, 0);
        // Only the start of the output is fixed, so any version 1.x passes.
        EXPECT_EQ(run.output.rfind(c.start, 0), 0u) << run.output;
        EXPECT_EQ(run.errors, "");
    }
    // --help prints more than the usage of a console run: it also lists -check, which kUsage
    // lacks, even though the output starts with kUsage.
    EXPECT_NE(system.Run({"--help"}).output.find(" -check "), std::string::npos);
    EXPECT_TRUE(system.Calls().empty());
}

TEST(ServiceCommandLine, InstallWritesAndEnablesTheUnit) {
    // Switches may start with '/' or '-' and ignore case. Each argument gets a fresh FakeSystem,
    // because a successful install leaves a unit behind.
    for (const char* argument : {"/INSTALL", "-install", "-InStAlL"}) {
        SCOPED_TRACE(argument);
        FakeSystem system;
        const ServiceRun run = system.Run({argument});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, "TermbridgeService is installed.\nService will be started on next reboot\n");
        // A fresh install makes exactly one systemctl call: enable.
        EXPECT_EQ(system.Calls(), std::vector<std::string>{"enable " + kUnitName});

        const std::string unit = ReadWholeFile(system.UnitFile());
        // canonical gives the absolute path with symlinks resolved, which is the form ExecStart
        // must contain.
        const std::string program = std::filesystem::canonical(TB_SERVICE_BINARY).string();
        // Wrapping the pattern in newlines makes it match a whole line, not part of a longer one.
        EXPECT_NE(unit.find("\nExecStart=" + program + "\n"), std::string::npos) << unit;
        EXPECT_NE(unit.find("\nWorkingDirectory=" + system.DataDirectory() + "\n"), std::string::npos) << unit;
        for (const char* line : {"Type=notify", "Restart=on-failure", "WantedBy=multi-user.target"}) {
            EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line;
        }
        // Fields of the unit template are marked "@TB_", so any that remain were never
        // substituted.
        EXPECT_EQ(unit.find("@TB_"), std::string::npos) << "template field left unfilled";
    }
}

// The package's unit stays in charge: -install neither shadows it nor removes it. A data
// directory under /tmp works but is warned about.
TEST(ServiceCommandLine, InstallLeavesAPackagedUnitAloneAndWarnsAboutTemporaryDirectories) {
    FakeSystem system;
    std::filesystem::create_directory(system.PackagedUnitDirectory());
    WriteWholeFile(system.PackagedUnitDirectory() + "/" + kUnitName, "[Service]\n");
    // With a packaged unit present, -install writes nothing and calls no systemctl command, and it
    // exits 1 with code 0x10.
    const ServiceRun refused = system.Run({"-install"});
    // Said once: a second attempt would meet the same unit.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "CreateService failed w/err 0x00000010\n");
    EXPECT_NE(refused.errors.find("is installed by the package: enable it with systemctl enable --now " + kUnitName),
              std::string::npos)
        << refused.errors;
    EXPECT_FALSE(system.UnitExists());
    EXPECT_TRUE(system.Calls().empty());

    std::filesystem::remove_all(system.PackagedUnitDirectory());
    // This uses the same FakeSystem, so the refused attempt left nothing behind that blocks this
    // one.
    const ServiceRun installed = system.Run({"-install"});
    EXPECT_TRUE(system.UnitExists());
    // Test data directories live in the temporary directory.
    EXPECT_NE(installed.errors.find("Warning: " + system.DataDirectory() + " is in a temporary directory"),
              std::string::npos)
        << installed.errors;
}

TEST(ServiceCommandLine, InstallOverExistingUnitRemovesItAndTriesAgain) {
    FakeSystem system;
    WriteWholeFile(system.UnitFile(), "[Service]\nExecStart=/old/program\n");
    // The first attempt fails with 0x11 because the unit exists, the program removes the unit and
    // tries again. There is no states file, so the script answers is-active with inactive and exit
    // 3, and the removal asks for no stop.
    const ServiceRun run = system.Run({"-install"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              "CreateService failed w/err 0x00000011\n"
              "TermbridgeService is removed.\n"
              "TermbridgeService is installed.\n"
              "Service will be started on next reboot\n");
    EXPECT_EQ(system.Calls(), (std::vector<std::string>{"is-active " + kUnitName, "disable --no-reload " + kUnitName,
                                                 "daemon-reload", "enable " + kUnitName}));
    // The unit was rewritten, not kept: the old ExecStart is gone.
    EXPECT_EQ(ReadWholeFile(system.UnitFile()).find("/old/program"), std::string::npos);
}

// Two failed attempts end the program before the dispatcher, with exit code 1.
TEST(ServiceCommandLine, FailedInstallStopsAfterSecondAttempt) {
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> arrange;
        std::string output;
    } cases[] = {
        {"no unit directory", [](FakeSystem& t) { std::filesystem::remove(t.UnitDirectory()); },
         "OpenSCManager failed w/err 0x00000002\nOpenSCManager failed w/err 0x00000002\n"},
        {"enable fails", [](FakeSystem& t) { t.FailCommand("enable"); },
         "CreateService failed w/err 0x00000001\nCreateService failed w/err 0x00000001\n"},
        {"systemctl missing", [](FakeSystem& t) { std::filesystem::remove(t.Systemctl()); },
         "CreateService failed w/err 0x00000002\nCreateService failed w/err 0x00000002\n"},
    };
    // Each case prints its error line twice, once per attempt. "no unit directory" fails at the
    // OpenSCManager step, while the other two fail at CreateService.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        c.arrange(system);
        const ServiceRun run = system.Run({"-install"});
        EXPECT_EQ(run.exitCode, 1) << "a script must see that nothing was installed";
        EXPECT_EQ(run.output, c.output);
        // In "enable fails" the unit file has been written by the time enable runs, so it has to
        // be deleted again.
        EXPECT_FALSE(system.UnitExists()) << "a unit that is not enabled is taken back";
    }
}

TEST(ServiceCommandLine, RemoveStopsAndDeletesTheUnit) {
    // Whatever the service's state, a removal ends with these two calls.
    const std::vector<std::string> deleteCalls{"disable --no-reload " + kUnitName, "daemon-reload"};
    const struct {
        const char* name;
        const char* states;
        const char* afterStop;
        std::string output;
        bool stopRequested;
    } cases[] = {
        {"stopped service", "inactive\n", "", "TermbridgeService is removed.\n", false},
        {"failed service", "failed\n", "", "TermbridgeService is removed.\n", false},
        {"service stopping already", "deactivating\n", "", "TermbridgeService is removed.\n", false},
        {"running service", "active\n", "inactive\n",
         "Stopping TermbridgeService.\nTermbridgeService is stopped.\nTermbridgeService is removed.\n", true},
        {"slow stop", "active\n", "deactivating\ninactive\n",
         "Stopping TermbridgeService..\nTermbridgeService is stopped.\nTermbridgeService is removed.\n", true},
        {"service that keeps running", "active\n", "active\n",
         "Stopping TermbridgeService.\nTermbridgeService failed to stop.\nTermbridgeService is removed.\n", true},
    };
    // The script's exit code is 0 only for "active", so only the cases that start active request a
    // stop. In "slow stop" the script first reports deactivating, dropping that line, then
    // inactive, and the output shows one dot more than in "running service". A single "active"
    // line is never dropped, so in "service that keeps running" every check reports active.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        WriteWholeFile(system.UnitFile(), "[Service]\n");
        system.SetStates(c.states);
        // An empty afterStop writes no after-stop file, so a stop would leave the states as they
        // are.
        if (*c.afterStop != '\0') system.SetStatesAfterStop(c.afterStop);

        const ServiceRun run = system.Run({"-remove"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_FALSE(system.UnitExists());
        const auto calls = system.Calls();
        // The stop is requested with --no-block, so the program itself must poll is-active to
        // learn when the service has stopped.
        const bool stopped = std::find(calls.begin(), calls.end(), "stop --no-block " + kUnitName) != calls.end();
        EXPECT_EQ(stopped, c.stopRequested);
        ASSERT_GE(calls.size(), 2u);
        // ASSERT_GE above guarantees at least two calls, so calls.end() - 2 stays inside the
        // vector.
        EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), deleteCalls);
    }
}

// Unlike a failed -install, a failed removal still exits 0, and its one error line tells at which
// step it stopped.
TEST(ServiceCommandLine, FailedRemoveSaysWhere) {
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> arrange;
        std::string output;
        bool unitLeft;
    } cases[] = {
        {"no unit directory", [](FakeSystem& t) { std::filesystem::remove(t.UnitDirectory()); },
         "OpenSCManager failed w/err 0x00000002\n", false},
        {"not installed", [](FakeSystem&) {}, "OpenService failed w/err 0x00000002\n", false},
        {"disable fails",
         [](FakeSystem& t) {
             WriteWholeFile(t.UnitFile(), "[Service]\n");
             // The script logs the disable call and then exits 1, so the unit file stays in place.
             t.FailCommand("disable");
         },
         "DeleteService failed w/err 0x00000001\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        c.arrange(system);
        // The switch is given with a slash and mixed case, which the program accepts like -remove.
        const ServiceRun run = system.Run({"/Remove"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(system.UnitExists(), c.unitLeft);
    }
}

}  // namespace
