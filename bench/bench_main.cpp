// main() of every benchmark: the host whose state the benchmarked code uses.
#include <benchmark/benchmark.h>

#include "host/host.h"

int main(int argc, char** argv) {
    Host host;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
