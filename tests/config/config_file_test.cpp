/*
 * Tests how ReadConfiguration parses the file into the shared HostConfig record, and how
 * WriteConfiguration renders that record back. They also cover the default file written at
 * start-up when none exists. Reads are checked through GetHostConfig with the log path masked out,
 * writes through the file text and a read-back round trip. Further tests cover paths that fail,
 * which leave the record all zero, a concurrent reader that must never see a cleared record, and
 * ClearUnusedPrinterFields.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "config/log.h"
#include "config_file_fixture.h"
#include "support/test_env.h"
#include "support/test_platform.h"

TEST_F(ConfigFileTest, LinesAreReadByTheirFirstMatchingKey) {
    const std::string longIp(100, 'i');
    const std::string longName(100, 'n');
    struct Case {
        const char* name;
        std::string file;
        std::function<void(HostConfig&)> expect;  // applied to an all-zero record
    };
    // Each expected record starts all zero, so a lambda that sets nothing means the line gave no
    // value. A line yields at most one value, from the key tried first: PRINTER_IP wins over an
    // earlier COM_PORT on the same line. A leading # hides nothing, and 99999999999 reads as
    // 2147483647.
    const Case cases[] = {
        {"printer COM port is not the pinpad COM port", "PRINTER_COM_PRN_PORT = \"3\"\r\n",
         [](HostConfig& c) { c.printerComPrnPort = 3; }},
        {"printer D2XX name is not the pinpad D2XX name", "PRINTER_D2XX_DEVICE_NAME = \"FT Printer\"\r\n",
         [](HostConfig& c) { SetText(c.printerD2xxDeviceName, "FT Printer"); }},
        {"pinpad keys on their own", "COM_PORT = \"4\"\r\nD2XX_NAME = \"Pad\"\r\n",
         [](HostConfig& c) {
             c.comPort = 4;
             SetText(c.d2xxName, "Pad");
         }},
        {"number without quotes reads 0", "PRINTER_PORT = 9100\r\n", [](HostConfig&) {}},
        {"no equals sign reads nothing", "COM_PORT \"3\"\r\n", [](HostConfig&) {}},
        {"no closing quote reads nothing", "GSM_USER_NAME = \"user\r\n", [](HostConfig&) {}},
        {"later line wins", "COM_PORT = \"3\"\r\n\r\nCOM_PORT = \"5\"\r\n", [](HostConfig& c) { c.comPort = 5; }},
        {"level 200 is kept as the signed byte -56", "LOGGING_LEVEL = \"200\"\r\nPRINTER_WIDTH = \"257\"\r\n",
         [](HostConfig& c) {
             // 200 in the signed 8-bit level wraps to 200 - 256 = -56, and the width keeps 257 mod
             // 256 = 1.
             c.loggingLevel = -56;
             c.printerWidth = 1;
         }},
        {"numbers as atoi reads them", "PRINTER_PORT = \" \t-12abc\"\nCOM_PORT = \"x1\"\nPRINTER_TYPE = \"+3\"\n",
         [](HostConfig& c) {
             // atoi skips leading blanks, takes a sign and stops at the first non-digit, so -12abc
             // gives -12, x1 gives 0 and +3 gives 3.
             c.printerPort = -12;
             c.printerType = 3;
         }},
        {"number beyond 32 bits stops at the limit", "PRINTER_PORT = \"99999999999\"\r\n",
         [](HostConfig& c) { c.printerPort = 2147483647; }},
        {"spaces inside the quotes are kept", "GSM_PASSWORD = \" se cret \"\r\n",
         [](HostConfig& c) { SetText(c.gsmPassword, " se cret "); }},
        {"a quote inside the value ends it", "GSM_USER_NAME = \"ab\"cd\"\r\n",
         [](HostConfig& c) { SetText(c.gsmUserName, "ab"); }},
        {"no comment syntax", "#PRINTER_IP = \"127.0.0.7\"\r\n",
         [](HostConfig& c) { SetText(c.printerIp, "127.0.0.7"); }},
        {"key order decides, not position", "COM_PORT = \"4\" PRINTER_IP = \"h\"\r\n",
         [](HostConfig& c) { SetText(c.printerIp, "h"); }},
        {"LF line ends", "COM_PORT = \"2\"\nPRINTER_TYPE = \"3\"\n",
         [](HostConfig& c) {
             c.comPort = 2;
             c.printerType = 3;
         }},
        {"second piece of a long line is a line of its own",
         "PRINTER_IP = \"h\"" + std::string(254 - 16, ' ') + "COM_PORT = \"7\"\r\n",
         [](HostConfig& c) {
             // The 16-character PRINTER_IP text plus 238 spaces make exactly 254 characters, so
             // COM_PORT begins the next piece and is read as a line of its own. In the next row,
             // 253 spaces split the key across the boundary, and it is lost.
             SetText(c.printerIp, "h");
             c.comPort = 7;
         }},
        {"a key cut by the piece boundary is lost", std::string(253, ' ') + "COM_PORT = \"7\"\r\n",
         [](HostConfig&) {}},
        {"values longer than their field are cut",
         "PRINTER_IP = \"" + longIp + "\"\r\nPRINTER_D2XX_DEVICE_NAME = \"" + longName + "\"\r\nGSM_PASSWORD = \"" +
             longName + "\"\r\nCOM_PORT = \"9\"\r\n",
         [&](HostConfig& c) {
             // The kept lengths are 63, 67 and 64 characters, and COM_PORT after the cut values is
             // still read.
             SetText(c.printerIp, longIp.substr(0, 63));
             SetText(c.printerD2xxDeviceName, longName.substr(0, 67));
             SetText(c.gsmPassword, longName.substr(0, 64));
             c.comPort = 9;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.file);
        ASSERT_EQ(ReadConfiguration(), 0);
        HostConfig expected{};
        c.expect(expected);
        EXPECT_TRUE(SameBytes(WithoutLogPath(GetHostConfig()), expected));
        // logPath never comes from the file: every successful read sets it to the log file in the
        // data directory.
        EXPECT_STREQ(GetHostConfig().logPath, LogPath().c_str());
    }
}

TEST_F(ConfigFileTest, MissingFileAtStartUpGetsTheDefaults) {
    // With no file, the defaults are written and the whole record, log path included, is zero
    // except logging level 1.
    ApplyStartupConfiguration();
    EXPECT_EQ(ConfigText(), kDefaultFile);
    EXPECT_TRUE(SameBytes(GetHostConfig(), ConfigWithLevel(1)));

    // A readable file is left as it stands, whatever its shape.
    WriteConfig("COM_PORT = \"6\"\n");
    ApplyStartupConfiguration();
    EXPECT_EQ(ConfigText(), "COM_PORT = \"6\"\n");
    EXPECT_EQ(GetHostConfig().comPort, 6);
}

TEST_F(ConfigFileTest, FailedReadLeavesZerosAndTheLogSilent) {
    HostConfig before = ConfigWithLevel(2);
    before.comPort = 3;
    SetHostConfig(before);
    ASSERT_EQ(OpenLog(), 0);

    // The failed read clears the record, logging level included, so nothing reaches the log, not
    // even an error line, until a read sets level 1 again.
    EXPECT_EQ(ReadConfiguration(), -1);
    EXPECT_TRUE(SameBytes(GetHostConfig(), HostConfig{}));
    LogMessage("while unread");
    EXPECT_EQ(dir_.LogText().find("Error: file"), std::string::npos);
    EXPECT_EQ(dir_.LogText().find("while unread"), std::string::npos);

    WriteConfig("LOGGING_LEVEL = \"1\"\r\n");
    ASSERT_EQ(ReadConfiguration(), 0);
    LogMessage("read again");
    EXPECT_NE(dir_.LogText().find("read again"), std::string::npos);
}

TEST_F(ConfigFileTest, ReadersNeverSeeTheRecordClearedBetweenTwoReads) {
    // Worker threads re-read the file while others use the record: a reader sees the record
    // before a read or after it, never a cleared one with COM port 0 or logging off.
    WriteConfig("COM_PORT = \"7\"\r\nLOGGING_LEVEL = \"2\"\r\nPRINTER_TYPE = \"3\"\r\n");
    ASSERT_EQ(ReadConfiguration(), 0);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> cleared{0};
    std::thread reader([&] {
        while (!done.load()) {
            const HostConfig config = GetHostConfig();
            const bool zero = config.comPort == 0 || config.loggingLevel == 0 || config.printerType == 0;
            if (zero || CurrentLogLevel() == 0) cleared.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    int failedReads = 0;
    // At least 500 re-reads, and up to 50000 while the reader has made fewer than 5000 reads, so
    // the threads overlap many times even on a slow machine.
    for (int i = 0; i < 500 || (reads.load() < 5000 && i < 50000); ++i) {
        if (ReadConfiguration() != 0) ++failedReads;
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(failedReads, 0);
    EXPECT_EQ(cleared.load(), 0) << "of " << reads.load() << " reads";
}

// The round trip covers edge values: full-length IP and password fields, a negative COM port and
// level, and text with spaces, an equals sign or a hash.
TEST_F(ConfigFileTest, WrittenFileReadsBackTheSameRecord) {
    HostConfig config{};
    SetText(config.printerIp, std::string(63, 'p'));
    config.printerPort = 9100;
    config.printerComPrnPort = -2;
    SetText(config.printerD2xxDeviceName, " FT = printer ");
    config.comPort = 256;
    SetText(config.d2xxName, "Pinpad A");
    SetText(config.gsmUserName, "user#1");
    SetText(config.gsmPassword, std::string(64, 'w'));
    config.loggingLevel = -56;
    config.printerWidth = 1;
    config.printerType = 3;
    SetHostConfig(config);

    ASSERT_EQ(WriteConfiguration(), 0);
    EXPECT_TRUE(SameBytes(GetHostConfig(), config));  // the writer changes nothing
    // The level is written as signed text, -56, in the same CRLF and blank-line layout as the
    // default file.
    EXPECT_NE(ConfigText().find("\r\n\r\nLOGGING_LEVEL = \"-56\"\r\n\r\n"), std::string::npos);
    SetHostConfig(HostConfig{});
    ASSERT_EQ(ReadConfiguration(), 0);
    EXPECT_TRUE(SameBytes(WithoutLogPath(GetHostConfig()), config));
}

TEST_F(ConfigFileTest, TextFieldWithoutNulIsWrittenWithinItsField) {
    HostConfig config{};
    std::memset(config.printerIp, 'x', sizeof config.printerIp);  // runs into PRINTER_PORT
    config.printerPort = 0x41414141;
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    // 63 characters: what the reader keeps of the field, so the line reads back as written.
    const std::string start = "PRINTER_IP = \"" + std::string(63, 'x') + "\"\r\n\r\nPRINTER_PORT = \"1094795585\"";
    // 0x41414141 is 1094795585. The file must start with exactly 63 x characters and the closing
    // quote, so the writer stopped inside the field.
    EXPECT_EQ(ConfigText().rfind(start, 0), 0u);
    ASSERT_EQ(ReadConfiguration(), 0);
    EXPECT_EQ(std::string(GetHostConfig().printerIp), std::string(63, 'x'));
}

// A quote would cut the value or open another key's value on the same line, a line feed would
// part the value from its key: the writer leaves the file as it was and says which key.

TEST_F(ConfigFileTest, TextTheFileCannotKeepIsNeverWritten) {
    ASSERT_EQ(OpenLog(), 0);
    WriteConfig(kDefaultFile);
    // Every text holds a quote or a line feed. Each write must fail and leave the default file and
    // the record as they were, and the four failures log four errors naming GSM_PASSWORD.
    const char* const texts[] = {"x\" PRINTER_IP = \"evil", "a\nCOM_PORT = \"5\"", "\"", "end\n"};
    for (const char* text : texts) {
        HostConfig config = ConfigWithLevel(1);
        SetText(config.gsmPassword, text);
        SetHostConfig(config);
        EXPECT_EQ(WriteConfiguration(), -1) << text;
        EXPECT_EQ(ConfigText(), kDefaultFile) << text;
        EXPECT_TRUE(SameBytes(GetHostConfig(), config)) << text;
    }
    EXPECT_EQ(CountOf(ReadWholeFile(LogPath()), "Error: GSM_PASSWORD can't be kept in file"), 4);
}

TEST_F(ConfigFileTest, LogPathIsCutToItsField) {
    const std::string deep = dir_.path() + "/" + std::string(120, 'd');
    std::filesystem::create_directories(deep);
    SetMachineSetting("USERDIR", deep);
    WriteWholeFile(deep + "/" + Program().configFileName, "COM_PORT = \"1\"\n");

    ASSERT_EQ(ReadConfiguration(), 0);
    const std::string full = deep + "/" + Program().logFileName;
    // With a 120-character directory name the full path is longer than the field, and only its
    // first 130 characters are kept.
    EXPECT_EQ(std::string(GetHostConfig().logPath), full.substr(0, 130));
}

TEST_F(ConfigFileTest, PathTooLongForItsBufferIsNeverOpened) {
    std::string deep = dir_.path();
    while (deep.size() + 1 + std::strlen(Program().configFileName) < 260) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    SetMachineSetting("USERDIR", deep);
    const std::string path = deep + "/" + Program().configFileName;
    WriteWholeFile(path, "COM_PORT = \"1\"\n");
    SetHostConfig(ConfigWithLevel(1));

    // Directories of 40 characters are added until the file's path reaches 260 characters. Such a
    // path is neither written nor read, and the failed read clears the record.
    EXPECT_EQ(WriteConfiguration(), -1);
    EXPECT_EQ(ReadWholeFile(path), "COM_PORT = \"1\"\n");
    EXPECT_EQ(ReadConfiguration(), -1);
    EXPECT_TRUE(SameBytes(GetHostConfig(), HostConfig{}));
}

TEST_F(ConfigFileTest, PlacesThatHoldNoFileCannotBeReadOrWritten) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"data directory is a plain file",
         [&] {
             WriteWholeFile(dir_.File("plain"), "");
             SetMachineSetting("USERDIR", dir_.File("plain"));
         }},
        {"configuration file is a directory", [&] { std::filesystem::create_directory(ConfigPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // USERDIR is reset before each case because the first case points it at a plain file.
        SetMachineSetting("USERDIR", dir_.path());
        c.prepare();
        SetDefaultConfiguration();
        EXPECT_EQ(WriteConfiguration(), -1);
        EXPECT_EQ(ReadConfiguration(), -1);
        EXPECT_TRUE(SameBytes(GetHostConfig(), HostConfig{}));
    }
}

TEST(ClearUnusedPrinterFields, KeepsOnlyWhatThePrinterTypeUses) {
    struct Case {
        const char* name;
        std::int32_t type;
        bool ipAndPortKept, comPortKept, widthKept;
    };
    // Types 0 and 1 clear IP, port, printer COM port and width. Type 2 keeps COM port and width,
    // type 3 keeps IP, port and width, and type 4 or an unknown type keeps all four. The pinpad's
    // comPort is never touched.
    const Case cases[] = {
        {"none", 0, false, false, false},         {"Windows default", 1, false, false, false},
        {"COM port", 2, false, true, true},       {"Ethernet", 3, true, false, true},
        {"external ECR", 4, true, true, true},    {"unknown", -1, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostConfig config{};
        std::memset(config.printerIp, 'i', sizeof config.printerIp);
        config.printerPort = 9100;
        config.printerComPrnPort = 2;
        config.printerWidth = 1;
        config.comPort = 7;
        config.printerType = c.type;
        HostConfig expected = config;
        if (!c.ipAndPortKept) {
            std::memset(expected.printerIp, 0, sizeof expected.printerIp);
            expected.printerPort = 0;
        }
        if (!c.comPortKept) expected.printerComPrnPort = 0;
        if (!c.widthKept) expected.printerWidth = 0;

        ClearUnusedPrinterFields(config);
        EXPECT_TRUE(SameBytes(config, expected));
    }
}

TEST_F(ConfigFileTest, WrittenFileAndTheDirectoriesMadeForItAreForTheirOwnerOnly) {
    const std::string parent = dir_.File("shop");
    const std::string data = parent + "/termbridge";
    SetMachineSetting("USERDIR", data);
    SetDefaultConfiguration();
    ASSERT_EQ(WriteConfiguration(), 0);
    for (const std::string& made : {parent, data, data + "/" + Program().configFileName}) {
        EXPECT_TRUE(IsForOwnerOnly(made)) << made;
    }
}
