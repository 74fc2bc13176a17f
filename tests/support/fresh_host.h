#pragma once
// Every test case runs on a host of its own, built before the case and destroyed after it, so
// that cases may share a process without sharing state.

#include <gtest/gtest.h>

// Installs a listener that gives each case a fresh Host, over one Host for the whole run (for
// code that runs outside any case, such as test-suite set-up).
void InstallFreshHostPerTest();
