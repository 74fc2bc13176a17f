// The cases of the log and the data directory that rest on POSIX file modes and the settings
// file that stands in for the registry.

#include "config/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/program.h"
#include "config/data_directory.h"
#include "config/host_config.h"
#include "support/test_env.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostConfig config{};
        config.loggingLevel = 2;
        SetHostConfig(config);
        ASSERT_EQ(OpenLog(), 0);
    }
    TempDataDir dir_;
};

}  // namespace

// Modes are the file system's: a log that rotation tools can handle.
TEST_F(LogTest, NewFileIsCreatedForOwnerAndGroupAndAnExistingOneKeepsItsMode) {
    const std::string path = dir_.File(Program().logFileName);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640 & ~mask);

    CloseLog();
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(OpenLog(), 0);
    LogMessage("reopened");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DataDirectory, FallsBackToTheCurrentDirectory) {
    TempDataDir dir;
    WriteWholeFile(dir.File("registry"), "OTHER=1\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(GetDataDirectory(), cwd);
    setenv("TERMBRIDGE_REGISTRY", dir.File("missing").c_str(), 1);
    EXPECT_EQ(GetDataDirectory(), cwd);
}

// The log's place in the data directory is the host's: a link there, a file or a directory of
// another user, or one that others may write, is refused and said why; nothing is written.
TEST(LogOwnership, ALogPlaceNotOursAloneIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char* name;
        void (*prepare)(const TempDataDir& dir, const std::string& log);
        const char* said;
    };
    const Case cases[] = {
        {"link_to_another_file",
         [](const TempDataDir& dir, const std::string& log) {
             WriteWholeFile(dir.File("victim"), "");
             ASSERT_EQ(::symlink(dir.File("victim").c_str(), log.c_str()), 0);
         },
         "is a symbolic link"},
        {"file_of_another_user",
         [](const TempDataDir&, const std::string& log) {
             WriteWholeFile(log, "");
             ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0);
         },
         "is owned by user"},
        {"file_others_may_write",
         [](const TempDataDir&, const std::string& log) {
             WriteWholeFile(log, "");
             ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
         },
         "is writable by others"},
        {"directory_others_may_write",
         [](const TempDataDir& dir, const std::string&) { ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0); },
         "is writable by others"},
        {"root_over_another_users_directory",
         [](const TempDataDir& dir, const std::string&) {
             ASSERT_EQ(::chown(dir.path().c_str(), kOtherUser, kOtherUser), 0);
         },
         "belongs to user"},
    };
    for (const Case& c : cases) {
        TempDataDir dir;
        const std::string log = dir.File(Program().logFileName);
        c.prepare(dir, log);
        HostConfig config{};
        config.loggingLevel = 2;
        SetHostConfig(config);
        EXPECT_EQ(OpenLog(), -1) << c.name;
        EXPECT_NE(LogOpenProblem().find(c.said), std::string::npos) << c.name << ": " << LogOpenProblem();
        LogMessage("4111111111111111");
        EXPECT_EQ(ReadWholeFile(dir.File("victim")), "") << c.name;
        CloseLog();
        ::chmod(dir.path().c_str(), 0700);
        ::chown(dir.path().c_str(), 0, 0);
    }
    // The user to run as is named.
    TempDataDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_NE(OpenLog(), 0);
    EXPECT_NE(LogOpenProblem().find(": run as "), std::string::npos) << LogOpenProblem();
    ::chown(dir.path().c_str(), 0, 0);
}
