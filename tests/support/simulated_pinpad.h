#pragma once
// The pinpad simulator in tests: its program run as integrators run it, or its scripted
// session on a thread of the test, on a pty linked where the code under test looks for it.

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "pinpad_sim/pinpad_port.h"
#include "pinpad_sim/pinpad_session.h"
#include "support/test_env.h"

struct SimulatorRun {
    int exitCode;
    std::string output;  // stdout and stderr together
};

// Runs the simulator program with the arguments and waits for it to end.
SimulatorRun RunPinpadSimulator(const std::string& arguments);

// The simulator program as the pinpad on COM<comPort> of a ports directory in the data
// directory, with a configuration file that names that port. One run at a time.
class SimulatorProgram {
public:
    // Publishes the ports directory and writes the configuration: the port and the log level.
    SimulatorProgram(const TempDataDir& dir, int comPort, int loggingLevel);
    bool Configured() const { return configured_; }
    const std::string& PortsPath() const { return ports_; }

    // Starts the program with "--com <port>" and the arguments; true once its line is there.
    bool Start(const std::string& arguments);
    // Waits for the run to end.
    SimulatorRun Finish() { return run_.get(); }

private:
    std::string ports_;
    int comPort_;
    bool configured_ = false;
    std::future<SimulatorRun> run_;
};

// A pinpad serving its session from the moment it is made; destroying it stops the session.
class SimulatedPinpad {
public:
    // Throws std::runtime_error when the pty cannot be linked at linkPath.
    SimulatedPinpad(const std::string& linkPath, SessionOptions options, LinkTimings timings = {});
    ~SimulatedPinpad();
    SimulatedPinpad(const SimulatedPinpad&) = delete;
    SimulatedPinpad& operator=(const SimulatedPinpad&) = delete;

    // True once the session has ended on its own; Result() is valid from then on.
    bool Done() const { return done_.load(); }
    const SessionResult& Result() const { return result_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::unique_ptr<PinpadPort> port_;
    std::unique_ptr<PinpadLink> link_;
    SessionResult result_;
    std::thread thread_;
};
