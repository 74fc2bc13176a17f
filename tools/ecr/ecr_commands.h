#pragma once
// The subcommands of termbridge-ecr, one per remote-control message.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ecr_client.h"
#include "ecr_report.h"

// Exit codes of the program.
enum EcrExit {
    kExitOk = 0,         // done; for a sale: approved
    kExitRefused = 1,    // the host answered, but said no
    kExitUsage = 2,      // the command line is wrong
    kExitFailed = 3,     // no connection, or it broke
    kExitUnknown = 4,    // a sale without result in time: the pinpad may still charge the card
    kExitDeclined = 5,   // a sale the pinpad declined
    kExitWithdrawn = 6,  // a sale given up before the pinpad took it: nothing was charged
    kExitLinkDown = 7,   // status: the pinpad is not talking
    kExitJournalDamaged = 8,  // status: the host's journal lost records to damage
    kExitNotAllowed = 9,  // the host refused this client: its certificate, or the message for its role
};

struct EcrCommandLine {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: TERMBRIDGE_RC_PORT, else 20268
    std::chrono::milliseconds timeout{10000};
    std::string tlsCa;  // TLS when set: the authority of the host's certificate
    std::string tlsCert;
    std::string tlsKey;
    bool json = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> words;  // the subcommand and its arguments
};

// Reads the global options; false with the reason on a bad command line.
bool ParseCommandLine(int argc, char** argv, EcrCommandLine& line, std::string& error);
int RunCommand(const EcrCommandLine& line);
const char* EcrUsage();
