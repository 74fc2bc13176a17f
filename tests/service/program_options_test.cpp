// The command lines of the programs an administrator runs: help and version on standard
// output with exit 0, a wrong option named on standard error with exit 2.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_env.h"

namespace {

struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The command runs through the shell, with standard output and standard error sent to files in dir
// and standard input read from /dev/null. Both files are then read back, and each call overwrites
// the files of the previous run. Arguments go in unquoted, so the shell splits them: "--port
// 70000" becomes two arguments. The exit code is -1 when the process did not exit normally, for
// example when a signal ended it.
ProgramRun RunProgram(const TempDataDir& dir, const std::string& program, const std::string& arguments) {
    const std::string out = dir.File("out");
    const std::string err = dir.File("err");
    const int status = std::system((program + " " + arguments + " >" + out + " 2>" + err + " </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}

TEST(ProgramOptions, HelpVersionAndUnknownOptions) {
    const struct {
        const char* program;
        const char* name;
        const char* usageStart;
    } programs[] = {
        {TB_SERVICE_BINARY, "TermbridgeService", "Parameters:\n"},
        {TB_PINPAD_SIM_BINARY, "termbridge-pinpad-sim", "usage: termbridge-pinpad-sim"},
        {TB_PAYMENT_HOST_BINARY, "termbridge-payment-host", "usage: termbridge-payment-host"},
    };
    TempDataDir dir;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const ProgramRun help = RunProgram(dir, p.program, "--help");
        EXPECT_EQ(help.exitCode, 0);
        // This is a prefix test: only the start of the help text is fixed.
        EXPECT_EQ(help.out.rfind(p.usageStart, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        const ProgramRun version = RunProgram(dir, p.program, "--version");
        EXPECT_EQ(version.exitCode, 0);
        // The version line must be exactly the name, a space, TB_VERSION and a newline.
        EXPECT_EQ(version.out, std::string(p.name) + " " + TB_VERSION + "\n");
        EXPECT_EQ(version.err, "");

        const ProgramRun unknown = RunProgram(dir, p.program, "--colour");
        EXPECT_EQ(unknown.exitCode, 2);
        EXPECT_EQ(unknown.out, "");
        // The test only requires that the rejected option is named somewhere in standard error.
        EXPECT_NE(unknown.err.find("--colour"), std::string::npos) << unknown.err;
    }
}

TEST(ProgramOptions, PaymentHostArgumentErrorsSayWhich) {
    TempDataDir dir;
    // The cases are a missing value, a port above 65535 and a count that is not a number.
    const struct {
        const char* arguments;
        const char* said;
    } cases[] = {
        {"--port", "--port needs a value"},
        {"--port 70000", "bad value for --port: 70000"},
        {"--connections x", "bad value for --connections: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = RunProgram(dir, TB_PAYMENT_HOST_BINARY, c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // The message must be the very first line of standard error, prefixed with the program
        // name; anything after it is not checked.
        EXPECT_EQ(run.err.rfind(std::string("termbridge-payment-host: ") + c.said + "\n", 0), 0u) << run.err;
    }
}

}  // namespace
