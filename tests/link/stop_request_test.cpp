/*
 * Checks that IsStopRequested reports whatever value SetStopRequest stored (0, 1, 2 and back to
 * 0). It also counts how often STOP RUNNING REQUESTED reaches the level-1 log.
 */
#include "link/stop_request.h"

#include <gtest/gtest.h>

#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "support/test_env.h"

TEST(StopRequest, EveryCheckThatFindsOneIsLogged) {
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);

    EXPECT_EQ(IsStopRequested(Link()), 0);
    SetStopRequest(Link(), 1);
    EXPECT_EQ(IsStopRequested(Link()), 1);
    EXPECT_EQ(IsStopRequested(Link()), 1);
    SetStopRequest(Link(), 2);
    EXPECT_EQ(IsStopRequested(Link()), 2) << "any non-zero value asks for a stop";
    SetStopRequest(Link(), 0);
    EXPECT_EQ(IsStopRequested(Link()), 0);
    EXPECT_EQ(CountOf(dir.LogText(), "STOP RUNNING REQUESTED"), 2);
}
