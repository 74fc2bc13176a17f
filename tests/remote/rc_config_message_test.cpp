// MESSAGE_SEND_CONFIGURATION: the configuration block read from and written to the file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "rc_direct.h"
#include "support/test_env.h"

namespace {

Bytes SetPayload(const HostConfig& config) {
    Bytes payload(1 + sizeof config);
    payload[0] = kRcConfigSet;
    std::memcpy(payload.data() + 1, &config, sizeof config);
    return payload;
}

HostConfig SampleConfig() {
    HostConfig config{};
    std::strcpy(config.printerIp, "127.0.0.7");
    config.printerPort = 9100;
    config.comPort = 3;
    std::strcpy(config.gsmUserName, "shop");
    config.loggingLevel = 2;
    config.printerType = 3;
    return config;
}

class ConfigurationMessage : public ::testing::Test {
protected:
    void SetUp() override {
        SetHostConfig(SampleConfig());
        ASSERT_EQ(OpenLog(), 0);
    }
    std::string ConfigFile() const { return ReadWholeFile(dir_.File(Program().configFileName)); }
    TempDataDir dir_;
};

}  // namespace

TEST_F(ConfigurationMessage, GetWithoutAFileAnswersFFOnlyAndLogsNothingAfterwards) {
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, {kRcConfigGet}), Bytes({0xFF}));
    const std::string log = dir_.LogText();
    EXPECT_EQ(CountOf(log, "MESSAGE_SEND_CONFIGURATION MESSAGE RECEIVED"), 1);
    EXPECT_EQ(CountOf(log, "GET CONFIGURATION"), 1);
    // The failed read left the record all zero: level 0, silent, and no file written.
    EXPECT_EQ(CurrentLogLevel(), 0);
    Answer(MESSAGE_HELLO);
    EXPECT_EQ(dir_.LogText(), log);
    EXPECT_EQ(ConfigFile(), "");
}

TEST_F(ConfigurationMessage, GetAnswersTheFileAsTheRecordWithTheLogPath) {
    ASSERT_EQ(WriteConfiguration(), 0);
    const Bytes reply = Answer(MESSAGE_SEND_CONFIGURATION, {kRcConfigGet, 0x55});
    ASSERT_EQ(reply.size(), 477u);
    EXPECT_EQ(reply[0], 0);
    HostConfig got;
    std::memcpy(&got, reply.data() + 1, sizeof got);
    EXPECT_STREQ(got.printerIp, "127.0.0.7");
    EXPECT_EQ(got.printerPort, 9100);
    EXPECT_EQ(got.comPort, 3);
    EXPECT_EQ(got.printerType, 3);
    EXPECT_EQ(std::string(got.logPath), dir_.File("termbridge_service_log.txt"));
}

// A client cannot switch the trail of what clients do off: its level 0 is not taken, and every
// SET says which keys it changed.
TEST_F(ConfigurationMessage, SetWritesTheFileAndARemoteLevelZeroIsNotTaken) {
    const int level = GetHostConfig().loggingLevel;
    ASSERT_GT(level, 0);
    HostConfig config = SampleConfig();
    config.comPort = 7;
    config.loggingLevel = 0;
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(config)), Bytes({0}));
    EXPECT_EQ(GetHostConfig().comPort, 7);
    EXPECT_EQ(GetHostConfig().loggingLevel, level);
    EXPECT_NE(ConfigFile().find("COM_PORT = \"7\""), std::string::npos);
    EXPECT_NE(ConfigFile().find("LOGGING_LEVEL = \"" + std::to_string(level) + "\""), std::string::npos);

    const std::string log = dir_.LogText();
    EXPECT_EQ(CountOf(log, "Warning: LOGGING_LEVEL 0 from a remote client not taken, kept at " + std::to_string(level)), 1);
    EXPECT_EQ(CountOf(log, "SET CONFIGURATION changes "), 1);
    EXPECT_NE(log.find("COM_PORT"), std::string::npos);
    Answer(MESSAGE_HELLO);
    EXPECT_EQ(CountOf(dir_.LogText(), "HELLO MESSAGE RECEIVED"), 1);
}

TEST_F(ConfigurationMessage, SetEndsTextsInsideTheirFieldsAndRebuildsTheLogPath) {
    HostConfig config = SampleConfig();
    std::memset(config.printerIp, 'A', sizeof config.printerIp);
    std::memset(config.d2xxName, 'B', sizeof config.d2xxName);
    std::memset(config.gsmPassword, 'C', sizeof config.gsmPassword);
    std::memset(config.logPath, 'X', sizeof config.logPath);
    std::strcpy(config.logPath, "/etc/passwd");
    ASSERT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(config)), Bytes({0}));

    const HostConfig stored = GetHostConfig();
    EXPECT_EQ(std::string(stored.printerIp), std::string(63, 'A'));
    EXPECT_EQ(std::string(stored.d2xxName), std::string(64, 'B'));
    EXPECT_EQ(std::string(stored.gsmPassword), std::string(64, 'C'));
    EXPECT_EQ(std::string(stored.logPath), dir_.File("termbridge_service_log.txt"));
    EXPECT_NE(ConfigFile().find("PRINTER_IP = \"" + std::string(63, 'A') + "\""), std::string::npos);
}

// The password stays in the file: GET shows a placeholder, a SET that sends it back keeps the
// stored one, a SET with a new one replaces it, and an empty one stays empty.
TEST_F(ConfigurationMessage, ThePasswordNeverLeavesAndItsPlaceholderKeepsIt) {
    HostConfig config = SampleConfig();
    std::strcpy(config.gsmPassword, "hunter2");
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    const auto get = [] {
        const Bytes reply = Answer(MESSAGE_SEND_CONFIGURATION, {kRcConfigGet});
        HostConfig got{};
        if (reply.size() == 1 + sizeof got) std::memcpy(&got, reply.data() + 1, sizeof got);
        return got;
    };
    HostConfig got = get();
    EXPECT_STREQ(got.gsmPassword, "(set)");
    got.comPort = 8;
    ASSERT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(got)), Bytes({0}));
    EXPECT_NE(ConfigFile().find("GSM_PASSWORD = \"hunter2\""), std::string::npos) << ConfigFile();
    EXPECT_NE(ConfigFile().find("COM_PORT = \"8\""), std::string::npos);

    std::strcpy(got.gsmPassword, "new-one");
    ASSERT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(got)), Bytes({0}));
    EXPECT_NE(ConfigFile().find("GSM_PASSWORD = \"new-one\""), std::string::npos);
    got.gsmPassword[0] = '\0';
    ASSERT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(got)), Bytes({0}));
    EXPECT_STREQ(get().gsmPassword, "");
    EXPECT_EQ(dir_.LogText().find("hunter2"), std::string::npos);
}

TEST_F(ConfigurationMessage, ShortSetIsRefusedAndChangesNothing) {
    ASSERT_EQ(WriteConfiguration(), 0);
    const std::string fileBefore = ConfigFile();
    HostConfig config{};
    config.comPort = 99;
    Bytes payload = SetPayload(config);
    for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{476}}) {
        payload.resize(size);
        EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, payload), Bytes({0xFE})) << size;
        EXPECT_EQ(GetHostConfig().comPort, 3) << size;
        EXPECT_EQ(ConfigFile(), fileBefore) << size;
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "Error: configuration block too short"), 3);
}

TEST_F(ConfigurationMessage, UnwritableFileAnswersFEWithTheRecordReplaced) {
    // A directory where the file should be: no one, not even root, can write it.
    ASSERT_TRUE(std::filesystem::create_directory(dir_.File(Program().configFileName)));
    HostConfig config = SampleConfig();
    config.comPort = 12;
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(config)), Bytes({0xFE}));
    EXPECT_EQ(GetHostConfig().comPort, 12);
}

TEST_F(ConfigurationMessage, OtherSubCodesAndAMissingSubCodeAnswerWithoutPayload) {
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, {2}), Bytes());
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, {0xFF, 1, 2}), Bytes());
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION), Bytes());
    EXPECT_EQ(GetHostConfig().comPort, 3);
}

// A text the file cannot keep would read back cut, lose its key or set another key (a
// password x" PRINTER_IP = "evil would set the printer's address): refused, nothing changed.
TEST_F(ConfigurationMessage, SetWithATextTheFileCannotKeepIsRefusedAndChangesNothing) {
    ASSERT_EQ(WriteConfiguration(), 0);
    const std::string fileBefore = ConfigFile();
    struct Case {
        char* (*field)(HostConfig&);
        const char* text;
    };
    const Case cases[] = {
        {[](HostConfig& c) { return c.gsmPassword; }, "x\" PRINTER_IP = \"evil"},
        {[](HostConfig& c) { return c.gsmUserName; }, "two\nlines"},
        {[](HostConfig& c) { return c.printerIp; }, "127.0.0.1\"#"},
        {[](HostConfig& c) { return c.d2xxName; }, "\nCOM_PORT = \"9\""},
        {[](HostConfig& c) { return c.printerD2xxDeviceName; }, "\""},
    };
    for (const Case& testCase : cases) {
        HostConfig config = SampleConfig();
        config.comPort = 42;
        std::strcpy(testCase.field(config), testCase.text);
        EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(config)), Bytes({0xFE})) << testCase.text;
        EXPECT_EQ(GetHostConfig().comPort, 3) << testCase.text;
        EXPECT_STREQ(GetHostConfig().printerIp, "127.0.0.7") << testCase.text;
        EXPECT_EQ(ConfigFile(), fileBefore) << testCase.text;
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "holds a character the configuration file cannot keep, nothing changed"), 5);
}

// What SET accepts reads back the same: spaces, '=', '#', key names and bytes above 0x7F.
TEST_F(ConfigurationMessage, SetTextsThatLookLikeLinesReadBackUnchanged) {
    HostConfig config = SampleConfig();
    std::strcpy(config.gsmPassword, " x = PRINTER_IP = evil ");
    std::strcpy(config.gsmUserName, "COM_PORT = 9");
    std::strcpy(config.d2xxName, "#\t\xE9\xFF\r");
    ASSERT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, SetPayload(config)), Bytes({0}));
    SetHostConfig(HostConfig{});
    ASSERT_EQ(ReadConfiguration(), 0);
    const HostConfig read = GetHostConfig();
    EXPECT_STREQ(read.gsmPassword, config.gsmPassword);
    EXPECT_STREQ(read.gsmUserName, config.gsmUserName);
    EXPECT_STREQ(read.d2xxName, config.d2xxName);
    EXPECT_STREQ(read.printerIp, "127.0.0.7");
    EXPECT_EQ(read.comPort, 3);
}
