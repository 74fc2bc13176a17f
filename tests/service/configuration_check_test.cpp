// TermbridgeService -check run on configurations an administrator may leave behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/program.h"
#include "host/health.h"
#include "host/settings_check.h"
#include "service_process.h"
#include "support/test_env.h"

namespace {

// Writes three settings as KEY = "value" lines, each ending in CR LF followed by an empty CR LF
// line.
std::string Config(const std::string& comPort, const std::string& level, const std::string& printerType) {
    return "COM_PORT = \"" + comPort + "\"\r\n\r\nLOGGING_LEVEL = \"" + level + "\"\r\n\r\nPRINTER_TYPE = \"" +
           printerType + "\"\r\n\r\n";
}

// Each expected output line may stand anywhere in standard output. An empty err means standard
// error must stay empty.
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
    // The cases cover a sound file, an unreadable file, out-of-range values, a missing file judged
    // as the defaults, and a log path that is a directory. Every file with a warning exits with 1.
    // The second case shows how addresses are printed: a single client address gets /32, and the
    // separators become ", ".
    const CheckCase cases[] = {
        {"sound",
         Config("3", "1", "0"),
         "",
         0,
         {"  COM_PORT = \"3\"", "Remote-control addresses (RC_LISTEN): every IPv4 address",
          "Remote-control clients admitted (RC_ALLOW): any client", "No warnings."},
         ""},
        {"loopback listened on, loopback among the clients admitted",
         Config("3", "1", "0"),
         "RC_LISTEN=127.0.0.1, ::1\nRC_ALLOW=192.168.1.0/24 127.0.0.1\n",
         0,
         {"Remote-control addresses (RC_LISTEN): 127.0.0.1, ::1",
          "Remote-control clients admitted (RC_ALLOW): 192.168.1.0/24, 127.0.0.1/32", "No warnings."},
         ""},
        {"out of range",
         Config("-3", "7", "99"),
         "",
         1,
         {"Warning: COM_PORT -3 is not a port from 1 to 256", "Warning: LOGGING_LEVEL 7 is not 0, 1 or 2, taken as 2 (detailed)",
          "Warning: PRINTER_TYPE 99 is not a known printer type (0-4)"},
         ""},
        {"garbage", "\x01\x02 not a configuration\n", "", 1,
         {"Warning: the configuration holds no known setting, logging is off"}, ""},
        {"no file, judged as the defaults the service writes",
         "",
         "",
         1,
         {"  COM_PORT = \"0\"", "Warning: COM_PORT 0 is not a port from 1 to 256"},
         ""},
        // "Warning: log file not writable: <path>: Is a directory"
        {"log not writable", Config("3", "1", "0"), "", 1, {": Is a directory"}, "", true},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir dir(ProgramKind::Service);
        // The registry file names the temporary directory as USERDIR, followed by the case's own
        // lines.
        WriteWholeFile(dir.File("registry"), "USERDIR=" + dir.path() + "\n" + c.registryLines);
        if (!c.config.empty()) WriteWholeFile(dir.File(Program().configFileName), c.config);
        if (c.logIsDirectory) std::filesystem::create_directory(dir.File(Program().logFileName));
        // TERMBRIDGE_RC_PORT is handed to the child empty, so the port setting is judged from the
        // files alone.
        const ServiceRun run = RunServiceProgram({"-check"}, {"TERMBRIDGE_RC_PORT="});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        // Appending "\n" means each expected text must end a line of output.
        for (const std::string& line : c.out) EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line;
        if (c.err.empty()) {
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.errors.find(c.err), std::string::npos) << run.errors;
        }
    }
}

// The eleven lines of a sound file; a case replaces the line of one key by its own text.
std::string SoundConfig(const std::map<std::string, std::string>& replaced = {}) {
    // Eleven keys with sound values. A replacement is the whole text of that key's line, so a case
    // can also supply a malformed line such as one with an unterminated quote.
    const std::vector<std::pair<std::string, std::string>> lines{
        {"PRINTER_IP", ""},      {"PRINTER_PORT", "0"},         {"COM_PORT", "3"},
        {"GSM_USER_NAME", ""},   {"GSM_PASSWORD", ""},          {"D2XX_NAME", ""},
        {"PRINTER_D2XX_DEVICE_NAME", ""}, {"PRINTER_COM_PRN_PORT", "0"}, {"LOGGING_LEVEL", "1"},
        {"PRINTER_WIDTH", "0"},  {"PRINTER_TYPE", "0"},
    };
    std::string text;
    for (const auto& [key, value] : lines) {
        const auto own = replaced.find(key);
        // Each line ends in CR LF followed by an empty CR LF line, as in Config.
        text += (own != replaced.end() ? own->second : key + " = \"" + value + "\"") + "\r\n\r\n";
    }
    return text;
}

std::string Line(const std::string& key, const std::string& value) { return key + " = \"" + value + "\""; }

// Sets one variable of this process (and so of the programs it starts) for a scope.
class ScopedVariable {
public:
    // Keeps the previous value, if there was one, so that the destructor can restore it.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Restores the old value, or removes the variable if it had none.
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the old value a second time.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedDirectory {
public:
    // Saves the working directory before entering path and goes back to it when the scope ends,
    // even after a failed ASSERT.
    explicit ScopedDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedDirectory() { std::filesystem::current_path(old_); }
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;

private:
    std::filesystem::path old_;
};

std::vector<std::string> WarningLines(const std::string& output) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    // rfind with a start of 0 is a prefix test. Both warning and error lines count as warnings.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Warning: ", 0) == 0 || line.rfind("Error: ", 0) == 0) found.push_back(line);
    }
    return found;
}

// Reads the health items of this test process, not of the child. The fallback text makes a missing
// item fail the comparison with a clear message.
std::string ConfigurationHealth() {
    for (const HealthItem& item : HealthItems()) {
        if (item.name == "configuration") return item.state;
    }
    return "no configuration item";
}

// An empty configDirectory means the data directory itself.
struct SettingCase {
    const char* name;
    std::string registry;     // "@" stands for the data directory; nothing: no file
    std::string config;       // in the data directory
    std::string warning;      // in the one line expected; empty: none expected
    std::string configDirectory = "";  // under the data directory, for a USERDIR that names it
};

// Every setting the service reads, each with one fault an administrator could leave in it: one
// warning line on standard output, a failed check, and one warning in the service's health.
// A byte order mark and blanks after a value are an editor's doing and read as meant.
TEST(ConfigurationCheck, EverySettingWithABadValueGivesOneWarningHereAndInHealth) {
    const std::string sound = "USERDIR=@\n";
    const std::string longText(200, 'x');
    const SettingCase cases[] = {
        {"RC_PORT", sound + "RC_PORT=abc\n", SoundConfig(), "Error: RC_PORT is not a port from 1 to 65535"},
        {"RC_LISTEN", sound + "RC_LISTEN=garbage\n", SoundConfig(), "Warning: RC_LISTEN garbage is not an address"},
        {"RC_ALLOW", sound + "RC_ALLOW=192.168.1.0/33,cashdesk\n", SoundConfig(),
         "Warning: RC_ALLOW 192.168.1.0/33, cashdesk are not an address or network, left out; no client is admitted"},
        {"RC_CLIENTS_PER_ADDRESS", sound + "RC_CLIENTS_PER_ADDRESS=500\n", SoundConfig(),
         "Error: RC_CLIENTS_PER_ADDRESS value 500 is not a number from 1 to 64, 16 taken"},
        {"RC_MESSAGE_TIMEOUT", sound + "RC_MESSAGE_TIMEOUT=0\n", SoundConfig(),
         "Error: RC_MESSAGE_TIMEOUT value 0 is not a number from 1 to 3600, 10 taken"},
        {"LOG_MAX_SIZE", sound + "LOG_MAX_SIZE=lots\n", SoundConfig(), "Warning: LOG_MAX_SIZE lots is not a size"},
        {"SMS_GATEWAY", sound + "SMS_GATEWAY=sms gateway\n", SoundConfig(), "Warning: SMS_GATEWAY sms gateway"},
        {"JOURNAL_TRANSACTIONS", sound + "JOURNAL_TRANSACTIONS=-4\n", SoundConfig(),
         "Error: JOURNAL_TRANSACTIONS value -4 is not a number from 1 to 1000000, 1000 taken"},
        {"TRANSACTION_EXPIRY", sound + "TRANSACTION_EXPIRY=abc\n", SoundConfig(),
         "Error: TRANSACTION_EXPIRY value abc is not a number from 0 to 1000000, 15 taken"},
        {"USERDIR relative", "USERDIR=data\n", SoundConfig(), "Warning: USERDIR data is not an absolute path", "data"},
        {"no machine settings file", "", SoundConfig(), "cannot be read"},
        {"no USERDIR", "# nothing\n", SoundConfig(), "names no USERDIR"},
        {"binary garbage", sound + "\x01\x02\xfe\xff garbage\n", SoundConfig(), "is not NAME=value, not read"},
        {"unknown name", sound + "RC_PROT=20268\n", SoundConfig(), "Warning: machine setting RC_PROT is not known"},
        {"byte order mark", "\xEF\xBB\xBFUSERDIR=@\n", SoundConfig(), ""},
        {"blanks after the value", "USERDIR=@ \t\r\nRC_PORT=20268 \n", SoundConfig(), ""},
        // An allow-list that no client able to reach the port can ever match.
        {"RC_ALLOW beside loopback", sound + "RC_LISTEN=127.0.0.1\nRC_ALLOW=192.168.1.0/24\n", SoundConfig(),
         "Warning: RC_ALLOW 192.168.1.0/24 admits no client that can reach RC_LISTEN 127.0.0.1; every client is "
         "refused"},
        {"RC_ALLOW of the other family", sound + "RC_ALLOW=fd00::/8\n", SoundConfig(),
         "Warning: RC_ALLOW fd00::/8 admits no client that can reach RC_LISTEN every IPv4 address"},
        {"RC_ALLOW IPv4 loopback, IPv6 loopback listened on", sound + "RC_LISTEN=::1\nRC_ALLOW=127.0.0.0/8\n",
         SoundConfig(), "admits no client that can reach RC_LISTEN ::1"},
        {"RC_ALLOW wider than loopback", sound + "RC_LISTEN=127.0.0.1\nRC_ALLOW=0.0.0.0/1\n", SoundConfig(), ""},
        {"COM_PORT none", sound, SoundConfig({{"COM_PORT", Line("COM_PORT", "0")}}),
         "Warning: COM_PORT 0 is not a port from 1 to 256"},
        {"COM_PORT word", sound, SoundConfig({{"COM_PORT", Line("COM_PORT", "abc")}}),
         "Warning: COM_PORT \"abc\" is not a whole number, read as 0"},
        {"unterminated quote", sound, SoundConfig({{"COM_PORT", "COM_PORT = \"3"}}),
         "names COM_PORT without a value between double quotes"},
        {"PRINTER_PORT", sound, SoundConfig({{"PRINTER_PORT", Line("PRINTER_PORT", "banana")}}),
         "Warning: PRINTER_PORT \"banana\" is not a whole number, read as 0"},
        {"PRINTER_PORT range", sound,
         SoundConfig({{"PRINTER_TYPE", Line("PRINTER_TYPE", "3")}, {"PRINTER_PORT", Line("PRINTER_PORT", "70000")}}),
         "Warning: PRINTER_PORT 70000 is not a TCP port"},
        {"PRINTER_COM_PRN_PORT", sound,
         SoundConfig({{"PRINTER_TYPE", Line("PRINTER_TYPE", "2")},
                      {"PRINTER_COM_PRN_PORT", Line("PRINTER_COM_PRN_PORT", "300")}}),
         "Warning: PRINTER_COM_PRN_PORT 300 is not a port from 1 to 256"},
        {"LOGGING_LEVEL past a byte", sound, SoundConfig({{"LOGGING_LEVEL", Line("LOGGING_LEVEL", "300")}}),
         "Warning: LOGGING_LEVEL 300 is not 0, 1 or 2, taken as 2 (detailed)"},
        {"PRINTER_WIDTH", sound, SoundConfig({{"PRINTER_WIDTH", Line("PRINTER_WIDTH", "5")}}),
         "Warning: PRINTER_WIDTH 5 is not 0 (57 mm) or 1 (79 mm)"},
        {"PRINTER_TYPE", sound, SoundConfig({{"PRINTER_TYPE", Line("PRINTER_TYPE", "99")}}),
         "Warning: PRINTER_TYPE 99 is not a known printer type (0-4)"},
        {"GSM_PASSWORD", sound + "SMS_GATEWAY=https://sms.example\n",
         SoundConfig({{"GSM_PASSWORD", Line("GSM_PASSWORD", longText)}}),
         "Warning: GSM_PASSWORD is 200 characters long, only the first 64 are kept"},
        {"password over http", sound + "SMS_GATEWAY=http://sms.example\n",
         SoundConfig({{"GSM_PASSWORD", Line("GSM_PASSWORD", "secret")}}),
         "Warning: SMS gateway http://sms.example is not https: the SMS password and the texts go over the network in "
         "clear"},
        {"GSM_USER_NAME", sound, SoundConfig({{"GSM_USER_NAME", Line("GSM_USER_NAME", longText)}}),
         "Warning: GSM_USER_NAME is 200 characters long, only the first 64 are kept"},
        {"PRINTER_IP", sound, SoundConfig({{"PRINTER_IP", Line("PRINTER_IP", std::string(64, '1'))}}),
         "Warning: PRINTER_IP is 64 characters long, only the first 63 are kept"},
        {"D2XX_NAME", sound, SoundConfig({{"D2XX_NAME", Line("D2XX_NAME", longText)}}),
         "Warning: D2XX_NAME is 200 characters long, only the first 64 are kept"},
        {"PRINTER_D2XX_DEVICE_NAME", sound,
         SoundConfig({{"PRINTER_D2XX_DEVICE_NAME", Line("PRINTER_D2XX_DEVICE_NAME", longText)}}),
         "Warning: PRINTER_D2XX_DEVICE_NAME is 200 characters long, only the first 67 are kept"},
        {"CR alone", sound, "COM_PORT = \"3\"\rLOGGING_LEVEL = \"1\"\rPRINTER_TYPE = \"4\"\r",
         "Warning: the configuration file's lines end in CR alone"},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir dir(ProgramKind::Service);
        // Each case runs inside the data directory, where the relative USERDIR "data" finds the
        // subdirectory made for it.
        const ScopedDirectory inData(dir.path());
        const std::string registryFile = dir.File("registry");
        // The registry file is removed first, so an empty registry text leaves no file at all.
        std::filesystem::remove(registryFile);
        std::string registry = c.registry;
        // Only the first '@' is replaced.
        if (const auto at = registry.find('@'); at != std::string::npos) registry.replace(at, 1, dir.path());
        if (!registry.empty()) WriteWholeFile(registryFile, registry);
        // dir.File("") is the data directory, so the configuration sits beside the registry unless
        // the case names a subdirectory.
        std::filesystem::create_directories(dir.File(c.configDirectory));
        // As the host makes it: others may not read the password in the file.
        std::filesystem::permissions(dir.File(c.configDirectory), std::filesystem::perms::owner_all);
        WriteWholeFile(dir.File(c.configDirectory) + "/" + Program().configFileName, c.config);
        // The empty value applies to this process as well, where ReportSettingsWarnings and the
        // health item are judged.
        const ScopedVariable noPortOverride("TERMBRIDGE_RC_PORT", "");

        const ServiceRun run = RunServiceProgram({"-check"});
        // No case produces anything on standard error; faults appear only as lines on standard
        // output.
        EXPECT_EQ(run.errors, "");
        const std::vector<std::string> warnings = WarningLines(run.output);
        // A clean case exits with 0, has no warning lines, prints the data directory, and shows no
        // warnings in this process either.
        if (c.warning.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(warnings.empty()) << run.output;
            EXPECT_NE(run.output.find("Data directory: " + dir.path() + "\n"), std::string::npos) << run.output;
            EXPECT_EQ(ReportSettingsWarnings(), 0u);
            EXPECT_EQ(ConfigurationHealth(), "no warnings");
            continue;
        }
        // A faulty case fails the check and yields exactly one warning or error line with the
        // expected text, and one warning in this process.
        EXPECT_NE(run.exitCode, 0);
        ASSERT_EQ(warnings.size(), 1u) << run.output;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_EQ(ReportSettingsWarnings(), 1u);
        EXPECT_EQ(ConfigurationHealth(), "1 warning");
    }
}

// Health's configuration item follows a change of either file at once, without a reload: a
// cash register's new configuration, a hand edit, a new allow-list.
TEST(ConfigurationCheck, HealthFollowsEveryChangeOfTheSettings) {
    TempDataDir dir(ProgramKind::Service);
    const std::string registry = "USERDIR=" + dir.path() + "\n";
    WriteWholeFile(dir.File("registry"), registry);
    const std::string config = dir.File(Program().configFileName);
    // COM_PORT 0 is the only fault, so one warning is counted.
    WriteWholeFile(config, SoundConfig({{"COM_PORT", Line("COM_PORT", "0")}}));
    EXPECT_EQ(ReportSettingsWarnings(), 1u);
    EXPECT_EQ(ConfigurationHealth(), "1 warning");
    // Health is judged again at each call, so the sound file clears the warning without a reload.
    WriteWholeFile(config, SoundConfig());
    EXPECT_EQ(ConfigurationHealth(), "no warnings");
    WriteWholeFile(dir.File("registry"), registry + "RC_LISTEN=127.0.0.1\nRC_ALLOW=10.0.0.0/8\n");
    EXPECT_EQ(ConfigurationHealth(), "1 warning");
    WriteWholeFile(dir.File("registry"), registry);
    EXPECT_EQ(ConfigurationHealth(), "no warnings");
    // A configuration file that cannot be read counts as one warning.
    std::filesystem::remove(config);
    EXPECT_EQ(ConfigurationHealth(), "1 warning") << "a configuration file that cannot be read";
}

}  // namespace

// The password is never printed; a configuration file others may read or change, and a data
// directory of another user under root, are said.
TEST(ConfigurationCheck, SecretsStayHiddenAndForeignRightsAreSaid) {
    TempDataDir dir(ProgramKind::Service);
    WriteWholeFile(dir.File("registry"), "USERDIR=" + dir.path() + "\nSMS_GATEWAY=https://sms.example\n");
    const std::string file = dir.File(Program().configFileName);
    // The configuration file gets a password line appended after the three settings.
    WriteWholeFile(file, Config("3", "1", "0") + "GSM_PASSWORD = \"hunter2\"\r\n");
    ServiceRun run = RunServiceProgram({"-check"}, {"TERMBRIDGE_RC_PORT="});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The password is shown only as "(set)", and its value appears nowhere in the output.
    EXPECT_NE(run.output.find("  GSM_PASSWORD = \"(set)\"\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("hunter2"), std::string::npos);

    // Others may pass through the directory, so the file's own rights decide who can change it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // perms::all lets any user write the file, which fails the check with the warning below.
    std::filesystem::permissions(file, std::filesystem::perms::all);
    run = RunServiceProgram({"-check"}, {"TERMBRIDGE_RC_PORT="});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Warning: configuration file " + file + " may be changed by other users\n"),
              std::string::npos)
        << run.output;
    // Owner-only rights are restored before the root-only part.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);

    // Giving the directory to another user needs root, so the rest is skipped without it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    // The check runs while the directory belongs to another user, and ownership goes back to root
    // before any expectation is judged.
    run = RunServiceProgram({"-check"}, {"TERMBRIDGE_RC_PORT="});
    ::chown(dir.path().c_str(), 0, 0);
    EXPECT_EQ(run.exitCode, 1);
    // The error names the owner of the directory, and the text after it says which user to run as.
    EXPECT_NE(run.output.find("Error: the data directory " + dir.path() + " belongs to user "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(": run as "), std::string::npos);
}
