#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "support/fresh_host.h"

int main(int argc, char* argv[]) {
    // Test discovery runs the executable outside CTest's environment too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Amounts are shown in the locale's notation: the cases name theirs, the rest use C's.
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    InstallFreshHostPerTest();
    return RUN_ALL_TESTS();
}
