#include <gtest/gtest.h>

#include <QApplication>

#include "support/fresh_host.h"

int main(int argc, char* argv[]) {
    // Test discovery runs the executable outside CTest's environment too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    InstallFreshHostPerTest();
    return RUN_ALL_TESTS();
}
