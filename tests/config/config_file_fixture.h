/*
 * Each configuration test gets a fresh temporary data directory from ConfigFileTest or its desktop
 * variant, and compares HostConfig records byte for byte. The fixture's destructor removes any UI
 * hook a test set, so the hook never outlives the RecordingUi a test made on its stack.
 */
#pragma once
// What the configuration file suites share: the file a fresh start writes, record helpers, and
// a fixture with a data directory of its own.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ui_hook.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "support/test_env.h"

// There are eleven keys in a fixed order. Each line ends in CRLF and is followed by a blank CRLF
// line, and numbers are quoted too. LOGGING_LEVEL is 1 and every other value is empty or 0.
inline const std::string kDefaultFile =
    "PRINTER_IP = \"\"\r\n\r\n"
    "PRINTER_PORT = \"0\"\r\n\r\n"
    "COM_PORT = \"0\"\r\n\r\n"
    "GSM_USER_NAME = \"\"\r\n\r\n"
    "GSM_PASSWORD = \"\"\r\n\r\n"
    "D2XX_NAME = \"\"\r\n\r\n"
    "PRINTER_D2XX_DEVICE_NAME = \"\"\r\n\r\n"
    "PRINTER_COM_PRN_PORT = \"0\"\r\n\r\n"
    "LOGGING_LEVEL = \"1\"\r\n\r\n"
    "PRINTER_WIDTH = \"0\"\r\n\r\n"
    "PRINTER_TYPE = \"0\"\r\n\r\n";

inline bool SameBytes(const HostConfig& a, const HostConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <std::size_t N>
void SetText(char (&field)[N], const std::string& text) {
    // A text of exactly N bytes fills the field with no terminating NUL. A longer one fails the
    // assertion, which returns only from SetText, not from the calling test.
    ASSERT_LE(text.size(), N);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
}

inline HostConfig ConfigWithLevel(int level) {
    HostConfig config{};
    config.loggingLevel = static_cast<std::int8_t>(level);
    return config;
}

class RecordingUi : public UiHook {
public:
    void ShowMessage(const std::string& text, const std::string&, MessageIcon) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

class ConfigFileTest : public ::testing::Test {
protected:
    explicit ConfigFileTest(ProgramKind kind = ProgramKind::Service) : dir_(kind) {}
    ~ConfigFileTest() override { SetUiHook(nullptr); }

    std::string ConfigPath() const { return dir_.File(Program().configFileName); }
    std::string LogPath() const { return dir_.File(Program().logFileName); }
    void WriteConfig(const std::string& text) const { WriteWholeFile(ConfigPath(), text); }
    std::string ConfigText() const { return ReadWholeFile(ConfigPath()); }

    // Everything the last read left in the record except the log path.
    static HostConfig WithoutLogPath(HostConfig config) {
        std::memset(config.logPath, 0, sizeof config.logPath);
        return config;
    }

    TempDataDir dir_;
};

class DesktopConfigFileTest : public ConfigFileTest {
protected:
    DesktopConfigFileTest() : ConfigFileTest(ProgramKind::Desktop) {}
};
