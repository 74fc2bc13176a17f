// termbridge-payment-host: approves every authorisation request on loopback, so that a whole
// sale runs without a real payment host.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "payment_host.h"

namespace {

// Set by OnSignal and handed to RunPaymentHost as its stop flag. The assertion below requires a
// lock-free atomic because a signal handler stores to it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnSignal(int) { stopRequested.store(true); }

const char kUsage[] =
    "usage: termbridge-payment-host [--port N] [--answer TEXT] [--connections N]\n"
    "  --port N         loopback port to listen on (default 9100; 0 = any free port)\n"
    "  --answer TEXT    the answer to each request (default \"APPROVED 00\" CR LF)\n"
    "  --connections N  end after N connections (default: until SIGINT or SIGTERM)\n"
    "  --help           print this and exit\n"
    "  --version        print the version and exit\n";

// Exit codes: 0 done, 1 the port could not be served, 2 bad command line.
constexpr int kExitUsage = 2;

enum class Parsed { Run, Help, Version, Error };

// strtol in base 10 must consume the whole text and land within [low, high]. For a port, "80"
// passes, while "80x", "" and "70000" do not.
bool ParseNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

// error says what was wrong, for standard error.
Parsed ParseOptions(int argc, char** argv, PaymentHostOptions& options, std::string& error) {
    // Options may repeat, and the last value wins. --help and --version return as soon as they are
    // met, so "--port 80 --help" prints help, but a bad option before them ends in an error first.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") return Parsed::Help;
        if (name == "--version") return Parsed::Version;
        if (name != "--port" && name != "--connections" && name != "--answer") {
            error = "unknown option " + name;
            return Parsed::Error;
        }
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return Parsed::Error;
        }
        const char* value = argv[++i];
        long number = 0;
        if (name == "--port" && ParseNumber(value, 0, 65535, number)) {
            options.port = static_cast<std::uint16_t>(number);
        } else if (name == "--connections" && ParseNumber(value, 0, 1000000, number)) {
            options.connections = static_cast<int>(number);
        } else if (name == "--answer" && *value != '\0') {
            options.answer = value;
        } else {
            error = "bad value for " + name + ": " + value;
            return Parsed::Error;
        }
    }
    return Parsed::Run;
}

}  // namespace

int main(int argc, char** argv) {
    PaymentHostOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case Parsed::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Parsed::Version:
        std::printf("termbridge-payment-host %s\n", TB_VERSION);
        return 0;
    case Parsed::Error:
        std::fprintf(stderr, "termbridge-payment-host: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    case Parsed::Run:
        break;
    }
    // Handlers are installed only once the command line is accepted, so help, version and usage
    // errors exit without them.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The first callback's lines go to stdout and are flushed each time, so a reader of the stream
    // sees them at once. The second callback's lines go to standard error with the program's name.
    return RunPaymentHost(
        options,
        [](const std::string& line) {
            std::printf("payment-host: %s\n", line.c_str());
            std::fflush(stdout);
        },
        [](const std::string& line) { std::fprintf(stderr, "termbridge-payment-host: %s\n", line.c_str()); },
        stopRequested);
}
