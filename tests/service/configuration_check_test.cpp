// TermbridgeService -check run on configurations an administrator may leave behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/program.h"
#include "service_process.h"
#include "support/test_env.h"

namespace {

std::string Config(const std::string& comPort, const std::string& level, const std::string& printerType) {
    return "COM_PORT = \"" + comPort + "\"\r\n\r\nLOGGING_LEVEL = \"" + level + "\"\r\n\r\nPRINTER_TYPE = \"" +
           printerType + "\"\r\n\r\n";
}

struct CheckCase {
    const char* name;
    std::string config;            // empty: no file
    std::string registryLines;     // beside USERDIR
    int exitCode;
    std::vector<std::string> out;  // lines expected in standard output
    std::string err;               // expected in standard error
    bool logIsDirectory = false;   // a directory where the log file belongs
};

TEST(ConfigurationCheck, PrintsSettingsAndOneLinePerProblem) {
    const CheckCase cases[] = {
        {"sound", Config("3", "1", "0"), "", 0, {"  COM_PORT = \"3\"", "No warnings."}, ""},
        {"out of range",
         Config("-3", "7", "99"),
         "",
         1,
         {"Warning: COM_PORT -3 is not a port from 1 to 256", "Warning: LOGGING_LEVEL 7 is not 0, 1 or 2, taken as 2 (detailed)",
          "Warning: PRINTER_TYPE 99 is not a known printer type (0-4)"},
         ""},
        {"garbage", "\x01\x02 not a configuration\n", "", 1,
         {"Warning: the configuration holds no known setting, logging is off"}, ""},
        {"no file", "", "", 1, {}, "cannot be read"},
        {"bad port setting", Config("3", "1", "0"), "RC_PORT=abc\n", 1, {}, "Error: RC_PORT is not a port"},
        {"bad log size", Config("3", "1", "0"), "LOG_MAX_SIZE=lots\n", 1, {}, "Warning: LOG_MAX_SIZE lots is not a size"},
        {"log not writable", Config("3", "1", "0"), "", 1, {}, "Warning: log file not writable: ", true},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir dir(ProgramKind::Service);
        WriteWholeFile(dir.File("registry"), "USERDIR=" + dir.path() + "\n" + c.registryLines);
        if (!c.config.empty()) WriteWholeFile(dir.File(Program().configFileName), c.config);
        if (c.logIsDirectory) std::filesystem::create_directory(dir.File(Program().logFileName));
        const ServiceRun run = RunServiceProgram({"-check"}, {"TERMBRIDGE_RC_PORT="});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        for (const std::string& line : c.out) EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line;
        if (c.err.empty()) {
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.errors.find(c.err), std::string::npos) << run.errors;
        }
    }
}

}  // namespace
