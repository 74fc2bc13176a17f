// The configuration file and the system's file rights, sizes and users.
#include "config/config_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "config/log.h"
#include "config_file_fixture.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

// Directory permissions do not bind root, so as root the call runs in a child process
// that has given up its rights.
int AsUnprivilegedUser(const std::function<int()>& call) {
    if (geteuid() != 0) return call();
    const pid_t child = fork();
    if (child == 0) {
        // The group is dropped before the user, because after giving up root the process could no
        // longer change its group. Exit code 100 marks a failed drop.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // Only the low byte of the result survives as an exit status, so -1 leaves the child as
        // 255.
        _exit(call() & 0xFF);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 100;
    // Reading the status back through a signed byte turns 255 into -1, so the caller sees
    // WriteConfiguration's own result. 100 also stands for a failed fork, a failed wait or an
    // abnormal end.
    return static_cast<std::int8_t>(WEXITSTATUS(status));
}

}  // namespace

TEST_F(DesktopConfigFileTest, FailedWriteKeepsTheOldFileAndTellsTheUser) {
    RecordingUi ui;
    SetUiHook(&ui);
    const std::string oldFile = "COM_PORT = \"5\"\r\n";
    WriteConfig(oldFile);
    HostConfig config = ConfigWithLevel(1);
    // Values this long make the new file larger than the 200-byte limit set below.
    SetText(config.printerIp, std::string(63, 'p'));
    SetText(config.gsmPassword, std::string(64, 'w'));
    SetHostConfig(config);
    ASSERT_EQ(OpenLog(), 0);

    // Writes beyond 200 bytes fail: the new file cannot be completed, the short log line can.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The old limit is restored right after the call, before any check.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = WriteConfiguration();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(ConfigText(), oldFile);
    EXPECT_TRUE(SameBytes(GetHostConfig(), config));
    EXPECT_NE(dir_.LogText().find("Error: file " + ConfigPath() + " can't be rewritten! \r\n"), std::string::npos);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "Error: can't write configuration to " + ConfigPath());
    // The failed write must leave no file with .tmp in its name in the data directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(ConfigFileTest, UnwritableDirectoryKeepsTheOldFile) {
    const std::string oldFile = "COM_PORT = \"5\"\r\n";
    WriteConfig(oldFile);
    SetDefaultConfiguration();
    // 0555 forbids creating files in the directory. The mode goes back to 0700 before the checks,
    // so a failed expectation still leaves the directory writable.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    // Passed as a function, WriteConfiguration runs in the unprivileged child when the test runs
    // as root.
    const int result = AsUnprivilegedUser(WriteConfiguration);
    chmod(dir_.path().c_str(), 0700);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ConfigText(), oldFile);
}

TEST_F(ConfigFileTest, FileIsForItsOwnerOnlyAndAStricterModeIsKept) {
    struct Case {
        const char* name;
        int existingMode;  // -1: no file yet
        int mode;
    };
    // Group and other rights are always removed, but an owner-read-only file stays 0400 rather
    // than being widened to 0600.
    const Case cases[] = {
        {"new file", -1, 0600}, {"readable by all", 0644, 0600}, {"group may read", 0640, 0600},
        {"owner may only read", 0400, 0400}, {"owner reads and writes", 0600, 0600},
    };
    const mode_t oldMask = umask(0);  // the mode must not depend on the caller's umask
    SetDefaultConfiguration();
    for (const auto& c : cases) {
        // Each case starts without a file and creates one with the case's mode only when
        // existingMode is not -1.
        std::filesystem::remove(ConfigPath());
        if (c.existingMode >= 0) {
            WriteConfig("COM_PORT = \"5\"\r\n");
            ASSERT_EQ(chmod(ConfigPath().c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        EXPECT_EQ(WriteConfiguration(), 0) << c.name;
        struct stat written {};
        ASSERT_EQ(stat(ConfigPath().c_str(), &written), 0) << c.name;
        EXPECT_EQ(written.st_mode & 07777, static_cast<mode_t>(c.mode)) << c.name;
    }
    umask(oldMask);
}

TEST_F(ConfigFileTest, MissingDataDirectoryIsCreatedForItsOwnerOnly) {
    const mode_t oldMask = umask(0);
    const std::string parent = dir_.File("shop");
    const std::string data = parent + "/termbridge";
    SetMachineSetting("USERDIR", data);
    SetDefaultConfiguration();
    EXPECT_EQ(WriteConfiguration(), 0);
    EXPECT_EQ(ReadWholeFile(data + "/" + Program().configFileName), kDefaultFile);
    // Both the missing parent and the data directory below it must come out as 0700.
    for (const std::string& created : {parent, data}) {
        struct stat made {};
        ASSERT_EQ(stat(created.c_str(), &made), 0) << created;
        EXPECT_EQ(made.st_mode & 07777, 0700u) << created;
    }

    // A directory that exists keeps the mode its administrator chose.
    ASSERT_EQ(chmod(data.c_str(), 0750), 0);
    EXPECT_EQ(WriteConfiguration(), 0);
    struct stat kept {};
    ASSERT_EQ(stat(data.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0750u);
    umask(oldMask);
}

// The desktop's shipped settings give every user a directory in their own home.
TEST_F(ConfigFileTest, DataDirectoryInTheUsersHome) {
    // HOME is saved and restored at the end, so the tilde in the setting expands to the test's own
    // directory only while this test runs.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    const std::string home = dir_.File("home");
    setenv("HOME", home.c_str(), 1);
    SetMachineSetting("USERDIR", "~/.local/share/termbridge");
    SetDefaultConfiguration();
    EXPECT_EQ(WriteConfiguration(), 0);
    EXPECT_EQ(ReadWholeFile(home + "/.local/share/termbridge/" + Program().configFileName), kDefaultFile);
    if (oldHome != nullptr) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
}
