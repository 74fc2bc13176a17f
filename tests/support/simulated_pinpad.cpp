/*
 * Runs the pinpad simulator two ways: as a child program through a shell pipe, or as a scripted
 * session on a thread of the test over a pty. SimulatorProgram publishes a ports directory and
 * writes a configuration naming the port, then waits for the program to create its COM link there.
 * SimulatedPinpad starts its session in the constructor and stops it in the destructor through a
 * shared stop flag.
 */
#include "simulated_pinpad.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "config/config_file.h"
#include "config/host_config.h"

// The shell merges stderr into the pipe. The exit code is -1 when the pipe cannot be opened or the
// program did not end normally.
SimulatorRun RunPinpadSimulator(const std::string& arguments) {
    const std::string command = std::string(PINPAD_SIM_PROGRAM) + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return SimulatorRun{-1, ""};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    return SimulatorRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The ports directory is set in the process environment, so later children inherit it.
// Configured() is true only when WriteConfiguration returns 0.
SimulatorProgram::SimulatorProgram(const TempDataDir& dir, int comPort, int loggingLevel)
    : ports_(dir.File("ports")), comPort_(comPort) {
    std::filesystem::create_directories(ports_);
    setenv("TERMBRIDGE_PORTS_DIR", ports_.c_str(), 1);
    HostConfig config{};
    config.loggingLevel = loggingLevel;
    config.comPort = comPort;
    SetHostConfig(config);
    configured_ = WriteConfiguration() == 0;
}

// The previous run's future is replaced. Success means the link appeared in time; for example,
// with port 3 the link is ports/COM3.
bool SimulatorProgram::Start(const std::string& arguments) {
    const std::string command = "--com " + std::to_string(comPort_) + " " + arguments;
    run_ = std::async(std::launch::async, [command] { return RunPinpadSimulator(command); });
    const std::string line = ports_ + "/COM" + std::to_string(comPort_);
    return WaitFor([&] { return std::filesystem::is_symlink(line); });
}

// Throws with the pty's error text. The link and the session share stop_, and done_ is set only
// after result_ is written, so Result() is complete once Done() is true.
SimulatedPinpad::SimulatedPinpad(const std::string& linkPath, SessionOptions options, LinkTimings timings) {
    std::string error;
    port_ = PinpadPort::CreatePty(linkPath, error);
    if (!port_) throw std::runtime_error(error);
    link_ = std::make_unique<PinpadLink>(*port_, LinkFaults{}, timings, &stop_);
    thread_ = std::thread([this, options] {
        result_ = RunPinpadSession(*link_, options, [](const std::string&) {}, &stop_);
        done_.store(true);
    });
}

// Setting stop_ ends the session, so join returns.
SimulatedPinpad::~SimulatedPinpad() {
    stop_.store(true);
    thread_.join();
}
