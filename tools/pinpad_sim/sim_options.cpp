/*
 * Turns the simulator's command line into SimOptions with getopt_long, using long options only.
 * Each option either stores its text or is checked by ParseNumber or ParseList against a fixed
 * range, and a value out of range stops parsing with a message naming the option. Once the loop
 * ends, leftover arguments are rejected and --device and --link are checked against each other.
 * When neither is given, the pty link path is built from the ports directory and the COM number.
 */
#include "sim_options.h"

#include <getopt.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace {

// The whole text must be consumed and the value must fall within [low, high], so "12x", "" and
// "70000" for a port all fail. strtoll skips leading blanks and takes a sign, and in base 16 it
// also takes a "0x" prefix.
bool ParseNumber(const char* text, long long low, long long high, long long& value, int base = 10) {
    char* end = nullptr;
    value = std::strtoll(text, &end, base);
    return end != text && *end == '\0' && value >= low && value <= high;
}

// Splits on commas and parses each item in the given base. An empty item such as the middle one in
// "1,,2" fails. A trailing comma adds no item, and an empty text fails because nothing was parsed.
bool ParseList(const char* text, long long low, long long high, int base, std::vector<long long>& values) {
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        long long value = 0;
        if (!ParseNumber(item.c_str(), low, high, value, base)) return false;
        values.push_back(value);
    }
    return !values.empty();
}

// Request numbers count from 1; values are added to the set, so repeating a fault option extends
// it rather than replacing it.
bool ParseRequestNumbers(const char* text, std::set<int>& numbers) {
    std::vector<long long> values;
    if (!ParseList(text, 1, 1000000, 10, values)) return false;
    for (long long v : values) numbers.insert(static_cast<int>(v));
    return true;
}

// An empty variable counts as unset.
std::string DefaultPortsDir() {
    const char* dir = std::getenv("TERMBRIDGE_PORTS_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/etc/termbridge/ports";
}

// Codes start at 256 so that no option code can equal a character code, including the '?' that
// getopt_long returns for an unknown option or a missing argument.
enum Option {
    kPortsDir = 256, kCom, kLink, kDevice, kHost, kPort, kTimeout, kSales, kForever, kPoll, kWait,
    kAllowed, kDeclineAmounts, kCardData, kBadLrc, kBadCrc, kNakReply, kSilentReply, kAckTimeout, kReplyTimeout, kHostWait, kTrace, kHelp, kVersion,
};

// Finds the long name for a code to use in error messages; "?" when no entry matches.
const char* OptionName(const option* table, int code) {
    for (; table->name != nullptr; ++table) {
        if (table->val == code) return table->name;
    }
    return "?";
}

}  // namespace

const char* SimUsage() {
    return "usage: termbridge-pinpad-sim [options]\n"
           "Plays a pinpad on a serial line for the Termbridge host.\n"
           "\n"
           "Line (default: a pty linked as COM1 in the ports directory):\n"
           "  --ports-dir DIR      ports directory (default $TERMBRIDGE_PORTS_DIR or /etc/termbridge/ports)\n"
           "  --com N              link the pty as COM<N> (default 1)\n"
           "  --link PATH          link the pty at PATH instead\n"
           "  --device PATH        use an existing serial device instead of a pty\n"
           "  --trace FILE         write every frame and control byte on the line to FILE\n"
           "Sale:\n"
           "  --host NAME          payment host name or address (default 127.0.0.1)\n"
           "  --port N             payment host TCP port\n"
           "  --host-timeout S     receive time-out the host applies, seconds 0-99 (default 30)\n"
           "  --sales N            sales to serve before exiting (default 1)\n"
           "  --forever            serve sales until interrupted\n"
           "  --poll-ms N          pause between transaction polls (default 200)\n"
           "  --wait-ms N          give up when no transaction comes within N ms (default: wait)\n"
           "  --allowed LIST       allowed type codes in hex (default 8810,8860)\n"
           "  --decline-amounts LIST  decline every sale of one of these amounts (response code 05)\n"
           "  --card-data          put public test card numbers, tracks and PIN blocks where a pinpad may\n"
           "Faults (LIST = request numbers, 1 = first request; each hits once):\n"
           "  --bad-lrc LIST       send the request frame with a wrong LRC first\n"
           "  --bad-crc LIST       send the request packet with a wrong CRC first\n"
           "  --nak-reply LIST     answer the host's first reply frame with NAK\n"
           "  --silent-reply LIST  leave the host's first reply frame unanswered\n"
           "Timing:\n"
           "  --ack-timeout-ms N   wait for the host's acknowledgement (default 1500)\n"
           "  --reply-timeout-ms N wait for the host's reply (default 60000)\n"
           "  --host-wait-ms N     wait for the host to open the line, 0 = no limit (default 0)\n"
           "\n"
           "  --version            print the version\n"
           "\n"
           "Exit codes: 0 done, 1 line set-up failed, 2 usage, 3 host stopped answering,\n"
           "4 no transaction within --wait-ms, 5 interrupted.\n";
}

bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    static const option kOptions[] = {
        {"ports-dir", required_argument, nullptr, kPortsDir},
        {"com", required_argument, nullptr, kCom},
        {"link", required_argument, nullptr, kLink},
        {"device", required_argument, nullptr, kDevice},
        {"host", required_argument, nullptr, kHost},
        {"port", required_argument, nullptr, kPort},
        {"host-timeout", required_argument, nullptr, kTimeout},
        {"sales", required_argument, nullptr, kSales},
        {"forever", no_argument, nullptr, kForever},
        {"poll-ms", required_argument, nullptr, kPoll},
        {"wait-ms", required_argument, nullptr, kWait},
        {"allowed", required_argument, nullptr, kAllowed},
        {"decline-amounts", required_argument, nullptr, kDeclineAmounts},
        {"card-data", no_argument, nullptr, kCardData},
        {"bad-lrc", required_argument, nullptr, kBadLrc},
        {"bad-crc", required_argument, nullptr, kBadCrc},
        {"nak-reply", required_argument, nullptr, kNakReply},
        {"silent-reply", required_argument, nullptr, kSilentReply},
        {"ack-timeout-ms", required_argument, nullptr, kAckTimeout},
        {"reply-timeout-ms", required_argument, nullptr, kReplyTimeout},
        {"host-wait-ms", required_argument, nullptr, kHostWait},
        {"trace", required_argument, nullptr, kTrace},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Read before the loop, so --ports-dir affects the link path whatever its position on the
    // line.
    std::string portsDir = DefaultPortsDir();
    // Integrators start the simulator first and the host whenever they like.
    options.timings.peerTimeout = std::chrono::milliseconds(0);
    long long com = 1;
    // Starts the scan at argv[1] on each call.
    optind = 1;
    // Stops getopt_long from printing its own messages; errors are reported only through error.
    opterr = 0;
    for (;;) {
        // Taken before the call, so an unknown option or one missing its argument is reported with
        // the argv element it came from.
        const int index = optind;
        const int code = getopt_long(argc, argv, "", kOptions, nullptr);
        if (code == -1) break;
        const char* arg = optarg;
        long long value = 0;
        bool good = true;
        std::vector<long long> list;
        switch (code) {
            case kPortsDir: portsDir = arg; break;
            case kCom: good = ParseNumber(arg, 1, 256, com); break;
            case kLink: options.linkPath = arg; break;
            case kDevice: options.devicePath = arg; break;
            case kHost: options.session.paymentHost = arg; break;
            case kPort:
                good = ParseNumber(arg, 0, 65535, value);
                options.session.paymentPort = static_cast<std::uint16_t>(value);
                break;
            case kTimeout:
                good = ParseNumber(arg, 0, 99, value);
                // Stores the seconds as two BCD digits, e.g. 30 gives (3 << 4) | 0 = 0x30 and 99
                // gives 0x99.
                options.session.receiveTimeoutBcd = static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
                break;
            case kSales:
                good = ParseNumber(arg, 1, 1000000, value);
                options.session.sales = static_cast<int>(value);
                break;
            // Whichever of --sales and --forever comes last wins.
            case kForever: options.session.sales = 0; break;
            case kPoll:
                good = ParseNumber(arg, 0, 3600000, value);
                options.session.pollInterval = std::chrono::milliseconds(value);
                break;
            case kWait:
                // Starts at 1 because 0 is kept for the default of waiting without a limit.
                good = ParseNumber(arg, 1, 86400000, value);
                options.session.transactionWait = std::chrono::milliseconds(value);
                break;
            case kAllowed:
                // At most 16 hex codes. The list replaces the defaults, so a repeated --allowed
                // keeps only the last list.
                good = ParseList(arg, 0, 0xFFFF, 16, list) && list.size() <= 16;
                options.session.allowedTypes.clear();
                for (long long v : list) options.session.allowedTypes.push_back(static_cast<std::uint16_t>(v));
                break;
            case kDeclineAmounts:
                // Amounts accumulate over repeated options, and any 32-bit signed value is
                // accepted.
                good = ParseList(arg, INT32_MIN, INT32_MAX, 10, list);
                for (long long v : list) options.session.declineAmounts.insert(static_cast<std::int32_t>(v));
                break;
            case kCardData: options.session.cardData = true; break;
            case kBadLrc: good = ParseRequestNumbers(arg, options.faults.badLrc); break;
            case kBadCrc: good = ParseRequestNumbers(arg, options.faults.badCrc); break;
            case kNakReply: good = ParseRequestNumbers(arg, options.faults.nakReply); break;
            case kSilentReply: good = ParseRequestNumbers(arg, options.faults.silentReply); break;
            case kAckTimeout:
                good = ParseNumber(arg, 1, 600000, value);
                options.timings.ackTimeout = std::chrono::milliseconds(value);
                break;
            case kReplyTimeout:
                good = ParseNumber(arg, 1, 3600000, value);
                options.timings.replyTimeout = std::chrono::milliseconds(value);
                break;
            case kHostWait:
                // Unlike the other timings, 0 is allowed here and means no limit, as in the usage
                // text.
                good = ParseNumber(arg, 0, 86400000, value);
                options.timings.peerTimeout = std::chrono::milliseconds(value);
                break;
            case kTrace: options.tracePath = arg; break;
            // Help and version only set flags; parsing continues, so a later bad option still
            // fails.
            case kHelp: options.help = true; break;
            case kVersion: options.version = true; break;
            // Reached for '?' from getopt_long; the index < argc guard covers a missing argument
            // at the end of the line.
            default:
                error = std::string("unknown option ") + (index < argc ? argv[index] : "");
                return false;
        }
        if (!good) {
            error = std::string("bad value for --") + OptionName(kOptions, code) + ": " + arg;
            return false;
        }
    }
    // Non-option words left after parsing are refused; only the first one is named.
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    if (!options.devicePath.empty() && !options.linkPath.empty()) {
        error = "--device and --link exclude each other";
        return false;
    }
    // Defaults give the ports directory plus "/COM1"; --com 3 gives "COM3" in the same directory.
    if (options.devicePath.empty() && options.linkPath.empty()) {
        options.linkPath = portsDir + "/COM" + std::to_string(com);
    }
    return true;
}
