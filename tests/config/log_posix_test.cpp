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
