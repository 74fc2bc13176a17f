// What the journal adds to a sale, and what its replay costs at start.
//   BM_JournalSale: the records of one sale (START, TAKEN, RESULT, TICKET, DELIVERED), each
//   flushed to disk, as the host writes them; counters median_ms and p99_ms per sale.
//   BM_JournalReplay: opening a journal of 1000 transactions (read, CRC, apply).
// The journal is written under TMPDIR (or /tmp): put TMPDIR on the disk the data directory uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/program.h"
#include "host/host.h"
#include "host/host_parts.h"
#include "journal/journal.h"

namespace {

const std::uint8_t kTicket[600] = {1, 10};
const std::uint8_t kBlock[360] = {'1', '3', '9', '9', '3'};

std::string MakeDataDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string registry = pattern + "/registry";
    std::ofstream(registry) << "USERDIR=" << pattern << "\nJOURNAL_TRANSACTIONS=1000\n";
    setenv("TERMBRIDGE_REGISTRY", registry.c_str(), 1);
    SetProgramKind(ProgramKind::Service);
    return pattern;
}

void OneSale(int n) {
    Journal().Start(0x8810, 1250, "BENCH-" + std::to_string(n), false);
    Journal().Taken();
    Journal().Result(kBlock, sizeof kBlock);
    Journal().Ticket(kTicket, sizeof kTicket);
    Journal().Delivered();
}

void BM_JournalSale(benchmark::State& state) {
    const std::string directory = MakeDataDirectory();
    Host host;
    Journal().Open();
    int n = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        OneSale(++n);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_JournalSale)->Unit(benchmark::kMillisecond)->Iterations(500);

// The result record alone: what the pinpad's U waits for.
void BM_JournalResult(benchmark::State& state) {
    const std::string directory = MakeDataDirectory();
    Host host;
    Journal().Open();
    for (auto _ : state) Journal().Result(kBlock, sizeof kBlock);
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_JournalResult)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_JournalReplay(benchmark::State& state) {
    const std::string directory = MakeDataDirectory();
    {
        Host writer;
        Journal().Open();
        for (int n = 1; n <= 1000; ++n) OneSale(n);
    }
    for (auto _ : state) {
        Host restarted;
        Journal().Open();
    }
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_JournalReplay)->Unit(benchmark::kMillisecond);

}  // namespace
