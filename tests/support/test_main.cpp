/*
 * Parses Google Test's flags, calls InstallFreshHostPerTest, then runs every registered test.
 */
#include <gtest/gtest.h>

#include "support/fresh_host.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    InstallFreshHostPerTest();
    return RUN_ALL_TESTS();
}
