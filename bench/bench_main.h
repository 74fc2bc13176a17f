#pragma once
// What a benchmark keeps for the whole run must end before main()'s host does.

#include <functional>

// Runs cleanup after the last benchmark, while the host still stands.
void BeforeTheHostGoes(std::function<void()> cleanup);
