// main() of every benchmark: the host whose state the benchmarked code uses.
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "host/host.h"

namespace {

std::vector<std::function<void()>>& Cleanups() {
    static std::vector<std::function<void()>> cleanups;
    return cleanups;
}

}  // namespace

void BeforeTheHostGoes(std::function<void()> cleanup) { Cleanups().push_back(std::move(cleanup)); }

int main(int argc, char** argv) {
    Host host;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto it = Cleanups().rbegin(); it != Cleanups().rend(); ++it) (*it)();
    return 0;
}
