#pragma once
// The service framework's hook for tests; only tests may call it.

// The check-point counter starts again at 1.
void ResetCheckPointForTests();
