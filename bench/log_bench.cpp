// Log lines per second from 1, 2 and 8 threads, beside the floor: the same bytes written by a
// plain loop of write calls on a descriptor opened for appending. The log writes to a fresh
// directory under TMPDIR (or /tmp); put TMPDIR on the disk the data directory lives on.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/program.h"
#include "config/host_config.h"
#include "config/log.h"

namespace {

std::string dataDirectory;
int floorDescriptor = -1;

// The bytes of one dispatcher trace line, as LogDetail writes them.
const std::string kTraceLine = "12.12 23:10:00 Process Packet E, 1234 bytes \r\n";

void MakeDataDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dataDirectory = pattern;
}

void OpenLogInTempDirectory(const benchmark::State&) {
    MakeDataDirectory();
    const std::string registry = dataDirectory + "/registry";
    std::ofstream(registry) << "USERDIR=" << dataDirectory << "\n";
    setenv("TERMBRIDGE_REGISTRY", registry.c_str(), 1);
    SetProgramKind(ProgramKind::Service);
    HostConfig config{};
    config.loggingLevel = 2;
    SetHostConfig(config);
    if (OpenLog() != 0) std::abort();
}

void CloseLogAndRemoveIt(const benchmark::State&) {
    CloseLog();
    std::filesystem::remove_all(dataDirectory);
}

void OpenFloorFile(const benchmark::State&) {
    MakeDataDirectory();
    floorDescriptor = ::open((dataDirectory + "/floor.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
    if (floorDescriptor < 0) std::abort();
}

void CloseFloorFile(const benchmark::State&) {
    ::close(floorDescriptor);
    std::filesystem::remove_all(dataDirectory);
}

// A per-packet trace line as the dispatcher writes it.
void BM_LogDetailLine(benchmark::State& state) {
    for (auto _ : state) LogDetail("Process Packet %c, %d bytes", 'E', 1234);
    state.SetItemsProcessed(state.iterations());
}

// The floor: the same bytes, one write call each, nothing else.
void BM_WriteLoop(benchmark::State& state) {
    for (auto _ : state) {
        if (::write(floorDescriptor, kTraceLine.data(), kTraceLine.size()) < 0) state.SkipWithError("write");
    }
    state.SetItemsProcessed(state.iterations());
}

// A relayed block of 256 bytes as a hex dump (512 digits in one line).
void BM_LogHexDump256(benchmark::State& state) {
    std::uint8_t bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    for (auto _ : state) LogHexDump(bytes, sizeof bytes);
    state.SetItemsProcessed(state.iterations());
}

// Log and floor side by side at each thread count.
const bool registered = [] {
    for (int threads : {1, 2, 8}) {
        benchmark::RegisterBenchmark("BM_WriteLoop", BM_WriteLoop)
            ->Setup(OpenFloorFile)
            ->Teardown(CloseFloorFile)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_LogDetailLine", BM_LogDetailLine)
            ->Setup(OpenLogInTempDirectory)
            ->Teardown(CloseLogAndRemoveIt)
            ->Threads(threads)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_LogHexDump256", BM_LogHexDump256)
        ->Setup(OpenLogInTempDirectory)
        ->Teardown(CloseLogAndRemoveIt)
        ->Threads(1)
        ->Threads(2)
        ->UseRealTime();
    return true;
}();

}  // namespace
