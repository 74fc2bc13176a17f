/*
 * Implements the termbridge-ecr command line: ParseCommandLine reads the global options and checks
 * the command word, and RunCommand either runs the file-based journal and report commands or
 * builds an EcrClient, sets up TLS when asked, connects and dispatches through the Commands table.
 * Each command gets a Session that shares the client, the report and its own arguments, writes
 * what it learns to the EcrReport, and returns an exit code; RunCommand prints the report once at
 * the end. Sale is the long path: StartSale under the retry rule, then polling with RECOVER TRANS
 * as the fallback until the wait ends, withdrawal through GiveUp when it does, then the sale's own
 * ticket.
 */
#include "ecr_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "common/fixed_field.h"
#include "config/config_secrets.h"
#include "ecr_config_text.h"
#include "ecr_day_report.h"
#include "ecr_journal.h"
#include "ecr_result.h"
#include "ecr_ticket_files.h"
#include "requests/transaction.h"

using namespace ecr;

namespace {

// The client and report belong to RunCommand and outlive every command; host and port are those of
// the first Connect, kept so Reconnect reaches the same host on the same port after a dropped
// connection.
struct Session {
    EcrClient& client;
    EcrReport& report;
    std::vector<std::string> args;  // after the subcommand
    std::string host;
    std::uint16_t port;
};

// The host never reads the pinpad's block; a person sees its size and signature, --json all of it.
void ReportResult(const Session& session, const PollAnswer& answer) {
    // The signature is the block's first five bytes taken as characters.
    const std::string signature(reinterpret_cast<const char*>(answer.result.data()), 5);
    session.report.Text("result", "Result block",
                        std::to_string(answer.result.size()) + " bytes, signature " + signature,
                        HexText(answer.result.data(), answer.result.size()));
}

// With the TLS library's reason, when it gave one.
std::string StatusText(const EcrClient& client, EcrStatus status) {
    std::string text = EcrStatusText(status);
    // The TLS library's reason is added only to the two TLS statuses, and only when one was
    // recorded.
    if ((status == EcrStatus::TlsFailed || status == EcrStatus::TlsRefused) && !client.TlsError().empty()) {
        text += ": " + client.TlsError();
    }
    return text;
}

int Failed(const Session& session, EcrStatus status) {
    session.report.Text("error", "Error", StatusText(session.client, status));
    // A refusal gets its own exit code (9 in the usage), since trying again changes nothing; every
    // other failure is kExitFailed.
    return IsRefusal(status) ? kExitNotAllowed : kExitFailed;
}

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number within [low, high]: "12x" fails because end stops at "x",
    // and an empty text fails outright. An overflow, which strtol clamps to LONG_MAX or LONG_MIN,
    // fails the range check whenever the bounds are narrower.
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// "--name value" options after the positional arguments; false on an unknown one.
bool SplitOptions(const std::vector<std::string>& args, std::vector<std::string>& positional,
                  std::map<std::string, std::string>& options, const std::vector<std::string>& known) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A word not starting with "--" is positional wherever it stands. An option always takes
        // the next word as its value, even one that starts with "--", and a repeated option keeps
        // its last value.
        if (args[i].rfind("--", 0) != 0) {
            positional.push_back(args[i]);
            continue;
        }
        bool isKnown = false;
        for (const auto& name : known) isKnown = isKnown || args[i] == name;
        if (!isKnown || i + 1 >= args.size()) return false;
        options[args[i]] = args[i + 1];
        ++i;
    }
    return true;
}

// "8810" or a name of the type table such as "Sale".
bool ParseTransactionType(const std::string& text, std::uint16_t& code) {
    // Names are tried first, with 0 from the table meaning no such name; then exactly four hex
    // digits: "8810" gives 0x8810, "881" fails on length, and "88G0" fails because end stops at
    // "G". code is overwritten even when parsing fails.
    code = TransactionTypeCode(text);
    if (code != 0) return true;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    code = static_cast<std::uint16_t>(value);
    return text.size() == 4 && *end == '\0';
}

std::string TypeLabel(std::uint16_t code) {
    std::string name;
    TransactionTypeName(code, name);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", code);
    // Example: a code the table names, such as 0x8810 as Sale, gives "Sale (8810)"; a code it does
    // not name gives the four upper-case digits alone.
    return name.empty() ? std::string(hex) : name + " (" + hex + ")";
}

int ShowTicket(const Session& session, const std::vector<std::uint8_t>& records,
               const std::map<std::string, std::string>& options) {
    // Size and lines go into the report before any file is written, so they appear even when
    // writing fails; an absent --ticket-text or --ticket-pdf is passed to WriteTicketFiles as an
    // empty path.
    session.report.Number("ticket_size", "Ticket size", static_cast<long long>(records.size()));
    session.report.Lines("ticket", TicketLines(records));
    const auto text = options.find("--ticket-text");
    const auto pdf = options.find("--ticket-pdf");
    std::string error;
    if (!WriteTicketFiles(records, text == options.end() ? "" : text->second, pdf == options.end() ? "" : pdf->second,
                          error)) {
        session.report.Text("error", "Error", error);
        // A file that cannot be written turns the command's exit code into kExitFailed, even after
        // a sale whose outcome is known.
        return kExitFailed;
    }
    return kExitOk;
}

int Hello(Session& session) {
    std::string text;
    const EcrStatus status = session.client.Hello(text);
    if (status != EcrStatus::Ok) return Failed(session, status);
    session.report.Text("server", "Server", text);
    return kExitOk;
}

int Poll(Session& session) {
    PollAnswer answer;
    const EcrStatus status = session.client.PollResult(answer);
    if (status != EcrStatus::Ok) return Failed(session, status);
    // One POLL only: an unfinished transaction shows the host's wait text, and both cases exit
    // with kExitOk.
    session.report.Flag("finished", "Finished", answer.finished);
    if (answer.finished) {
        ReportResult(session, answer);
    } else {
        session.report.Text("answer", "Host", answer.waitText);
    }
    return kExitOk;
}

int BadArguments(const Session& session, const std::string& error) {
    // Returns kExitUsage with the error already in the report, so RunCommand adds no generic one.
    session.report.Text("error", "Error", error);
    return kExitUsage;
}

// The pinpad's words on the transaction: its response code, as the pinpad simulator writes it.
void ReportOutcome(const Session& session, const std::array<std::uint8_t, kRcResultBlockSize>& block,
                   SaleOutcome& outcome) {
    const ResultFields fields = DecodeResult(block);
    // The decoded outcome is passed back for OutcomeExit; the raw block is reported as in
    // ReportResult.
    outcome = fields.outcome;
    session.report.Text("outcome", "Outcome", SaleOutcomeText(fields.outcome) +
                                                  (fields.responseCode.empty() ? "" : " (response code " + fields.responseCode + ")"));
    session.report.Text("response_code", "Response code", fields.responseCode);
    session.report.Number("result_amount", "Result amount", fields.amount);
    session.report.Text("result_type", "Result type", TypeLabel(fields.typeCode));
    session.report.Text("result_reference", "Result reference", fields.reference);
    const std::string signature(reinterpret_cast<const char*>(block.data()), 5);
    session.report.Text("result", "Result block", std::to_string(block.size()) + " bytes, signature " + signature,
                        HexText(block.data(), block.size()));
}

int OutcomeExit(SaleOutcome outcome) {
    // Approved, declined and unknown map to the usage's exit codes 0, 5 and 4; any value outside
    // the switch also ends as unknown.
    switch (outcome) {
        case SaleOutcome::Approved: return kExitOk;
        case SaleOutcome::Declined: return kExitDeclined;
        case SaleOutcome::Unknown: break;
    }
    return kExitUnknown;
}

// The connection may break between polls (a reply lost on the way): a new one, and the
// journal tells what happened meanwhile.
EcrStatus Reconnect(Session& session) {
    // A new Connect on the session's host and port; the TLS settings given to UseTls stay with the
    // client across connections.
    return session.client.Connect(session.host, session.port);
}

using Clock = std::chrono::steady_clock;

// Superseded or expired: the pinpad never took the sale and never will.
bool NeverRan(RcRecoverState state) { return state == kRcRecoverSuperseded || state == kRcRecoverExpired; }
// The host will not learn the outcome: records lost to damage, or a pinpad that will not answer.
bool OutcomeLostToHost(RcRecoverState state) {
    return state == kRcRecoverLost || state == kRcRecoverUnanswered || state == kRcRecoverForgotten;
}

// This sale's own ticket, by its reference; the pinpad sends it after the result, as fast as its
// printer job allows: waited for until the sale's own wait ends, and at least 5 s.
EcrStatus FetchOwnTicket(Session& session, const std::string& reference, Clock::time_point saleEnd,
                         std::vector<std::uint8_t>& records) {
    constexpr auto kLeastTicketWait = std::chrono::seconds(5);
    constexpr auto kTicketInterval = std::chrono::milliseconds(100);
    // The wait ends at the later of the sale's own deadline and five seconds from now. Example:
    // with 2 s of a 180 s wait left, it waits 5 s; with 60 s left, it waits up to 60 s.
    const auto end = std::max(saleEnd, Clock::now() + kLeastTicketWait);
    bool said = false;
    for (;;) {
        RecoverAnswer answer;
        // Every pass reconnects when needed and asks RECOVER TRANS, which answers as often as
        // asked; records change only on a successful answer.
        EcrStatus status = session.client.IsConnected() ? EcrStatus::Ok : Reconnect(session);
        if (status == EcrStatus::Ok) status = session.client.Recover(reference, answer);
        if (status == EcrStatus::Ok) records = answer.ticket;
        // A failing pass is retried until the deadline, and the status returned is that of the
        // last pass, so Ok with empty records means no ticket came in time.
        if (!records.empty() || Clock::now() >= end) return status;
        if (!said) session.report.Progress("Waiting for the pinpad's ticket...");
        said = true;
        std::this_thread::sleep_for(kTicketInterval);
    }
}

// After the wait ran out: the journal says whether the pinpad has the sale. One it has not
// taken is withdrawn (a START of amount 0 replaces it), so that it never runs later.
int GiveUp(Session& session, const SaleRequest& sale, RecoverAnswer& answer) {
    // Only a sale still waiting for the pinpad is withdrawn: a START of amount 0 with the same
    // reference replaces it. RECOVER TRANS is then asked again, so the state reported is the
    // host's after the withdrawal.
    if (answer.state == kRcRecoverWaiting) {
        SaleRequest withdrawal = sale;
        withdrawal.amount = 0;
        StartAnswer withdrawn;
        EcrStatus status = session.client.StartTransaction(withdrawal, withdrawn);
        if (status == EcrStatus::Ok) status = session.client.Recover(sale.reference, answer);
        if (status != EcrStatus::Ok) return Failed(session, status);
    }
    session.report.Text("state", "State", RecoverStateText(answer.state));
    // A sale still waiting after the withdrawal is reported as withdrawn as well; default takes
    // the remaining states, such as one the pinpad has taken.
    switch (answer.state) {
        case kRcRecoverWaiting:
        case kRcRecoverSuperseded:
        case kRcRecoverExpired:
            session.report.Text("outcome", "Outcome", "withdrawn: the pinpad never took the transaction, nothing was charged");
            return kExitWithdrawn;
        case kRcRecoverUnknown:
            session.report.Text("outcome", "Outcome",
                                "unknown: the host's journal no longer knows the transaction; check the pinpad");
            return kExitUnknown;
        case kRcRecoverLost:
        case kRcRecoverUnanswered:
        case kRcRecoverForgotten:
            session.report.Text("outcome", "Outcome",
                                "unknown to the host: check the sale at the pinpad or with the payment host "
                                "before charging again");
            return kExitUnknown;
        default:
            session.report.Text("outcome", "Outcome",
                                "unknown: the pinpad has the transaction; ask again with: termbridge-ecr recover " +
                                    sale.reference);
            return kExitUnknown;
    }
}

std::string NewReference() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A fresh reference built from the milliseconds since the epoch; two sales started within the
    // same millisecond would share it.
    return "ECR-" + std::to_string(now.count());
}

// Start, wait for the pinpad's result, then fetch the sale's own ticket.
int Sale(Session& session) {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    if (!SplitOptions(session.args, positional, options,
                      {"--gsm", "--wait", "--interval", "--ticket-text", "--ticket-pdf"})) {
        return BadArguments(session, "sale: unknown option, or an option without its value");
    }
    if (positional.size() < 2 || positional.size() > 3) {
        return BadArguments(session, "sale needs TYPE AMOUNT [REFERENCE]");
    }
    SaleRequest sale;
    long amount = 0;
    // Defaults: 180 s for the whole sale and 1000 ms between polls; --wait and --interval replace
    // them only after their range checks.
    long waitSeconds = 180;
    long intervalMs = 1000;
    if (!ParseTransactionType(positional[0], sale.typeCode)) {
        return BadArguments(session, "sale: " + positional[0] + " is neither a transaction type name nor four hex digits");
    }
    // The upper bound 999999999 fits in int32_t, so the cast to sale.amount further down loses
    // nothing. An amount of 0 is refused here; 0 is the amount GiveUp sends to withdraw a waiting
    // sale.
    if (!ParseNumber(positional[1], 1, 999999999, amount)) {
        return BadArguments(session, "sale: amount " + positional[1] +
                                         " is not a whole number of the currency's smallest unit above 0");
    }
    if (options.count("--wait") && !ParseNumber(options["--wait"], 1, 86400, waitSeconds)) {
        return BadArguments(session, "sale: --wait takes seconds from 1 to 86400");
    }
    if (options.count("--interval") && !ParseNumber(options["--interval"], 10, 60000, intervalMs)) {
        return BadArguments(session, "sale: --interval takes milliseconds from 10 to 60000");
    }
    sale.amount = static_cast<std::int32_t>(amount);
    sale.reference = positional.size() > 2 ? positional[2] : NewReference();
    // The reference field keeps room for the terminating NUL, hence >= kRcReferenceFieldSize.
    if (sale.reference.size() >= kRcReferenceFieldSize) {
        return BadArguments(session, "sale: the reference has more than 63 characters");
    }
    sale.gsmNumber = options.count("--gsm") ? options["--gsm"] : "";

    // From here on every answer follows the retry rule: a lost reply is followed by RECOVER
    // TRANS, and only RECOVER TRANS decides how the sale ends.
    const auto end = Clock::now() + std::chrono::seconds(waitSeconds);
    const std::chrono::milliseconds interval(intervalMs);
    StartAnswer started;
    // StartSale may use only what is left of the single --wait deadline, which the polling loop
    // below shares, so retries of the START shorten the wait for the result.
    EcrStatus status = session.client.StartSale(
        sale, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), started, interval);
    if (status != EcrStatus::Ok) return Failed(session, status);
    session.report.Text("type", "Type", TypeLabel(sale.typeCode));
    session.report.Number("amount", "Amount", sale.amount);
    session.report.Text("reference", "Reference", sale.reference);
    session.report.Flag("accepted", "Accepted", started.accepted);
    session.report.Text("answer", "Host", started.text);
    // A START the host refused ends here with kExitRefused (1 in the usage), and nothing waits on
    // the pinpad.
    if (!started.accepted) return kExitRefused;

    session.report.Progress("Waiting for the pinpad to finish the transaction (up to " + std::to_string(waitSeconds) +
                            " s)...");
    PollAnswer polled;
    RecoverAnswer journaled;
    // journaled starts from the state StartSale reported, before any RECOVER TRANS of the loop.
    journaled.state = started.recovered;
    bool finished = false;
    bool recoverFirst = false;  // after a lost reply: a POLL's result may have gone with it
    for (;;) {
        // Each pass reconnects when the connection dropped, sends POLL unless the last pass
        // failed, and asks RECOVER TRANS whenever no result came; a result from RECOVER counts as
        // finished just as one from POLL.
        status = session.client.IsConnected() ? EcrStatus::Ok : Reconnect(session);
        if (status == EcrStatus::Ok && !recoverFirst) {
            status = session.client.PollResult(polled);
            finished = status == EcrStatus::Ok && polled.finished;
        }
        if (status == EcrStatus::Ok && !finished) {
            status = session.client.Recover(sale.reference, journaled);
            if (status == EcrStatus::Ok && journaled.state == kRcRecoverResult) {
                polled.result = journaled.result;
                finished = true;
            }
        }
        // After any failure the next pass skips POLL: a result handed out with a lost reply can
        // then only come back through RECOVER TRANS, which repeats it as often as asked.
        recoverFirst = status != EcrStatus::Ok;
        // Superseded and expired are final: the pinpad will never run the sale; so are lost and
        // unanswered: waiting longer tells nothing more.
        const bool final = status == EcrStatus::Ok && (NeverRan(journaled.state) || OutcomeLostToHost(journaled.state));
        // Example: with --wait 180 and --interval 1000, a pinpad that never answers gives at most
        // about 180 passes before the deadline ends the loop.
        if (finished || final || Clock::now() >= end) break;
        std::this_thread::sleep_for(interval);
    }
    session.report.Flag("finished", "Finished", finished);
    if (!finished) {
        if (status != EcrStatus::Ok) {
            // The last pass failed, so the journal's state is not current: the outcome is left
            // unknown, and the reference is given for a later recover.
            session.report.Text("error", "Error",
                                std::string(EcrStatusText(status)) + "; the outcome is unknown, ask with: termbridge-ecr recover " +
                                    sale.reference);
            return kExitFailed;
        }
        // The loop ended without a failure and without a result, so GiveUp decides from the
        // journal's last state.
        if (journaled.state != kRcRecoverResult) return GiveUp(session, sale, journaled);
        polled.result = journaled.result;
    }
    SaleOutcome outcome = SaleOutcome::Unknown;
    ReportOutcome(session, polled.result, outcome);

    // The outcome stands whatever becomes of the ticket.
    std::vector<std::uint8_t> records;
    // The ticket wait runs to the sale's deadline, or for at least 5 s. A ticket error is
    // reported, but the exit code still comes from the outcome unless ShowTicket cannot write its
    // files.
    status = FetchOwnTicket(session, sale.reference, end, records);
    if (status != EcrStatus::Ok) session.report.Text("error", "Error", std::string("ticket: ") + EcrStatusText(status));
    const int shown = ShowTicket(session, records, options);
    return shown != kExitOk ? shown : OutcomeExit(outcome);
}

// What the host's journal holds on a reference, as often as asked.
int Recover(Session& session) {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    if (!SplitOptions(session.args, positional, options, {"--ticket-text", "--ticket-pdf"})) {
        return BadArguments(session, "recover: unknown option, or an option without its value");
    }
    if (positional.size() != 1) return BadArguments(session, "recover needs REFERENCE");
    RecoverAnswer answer;
    // This can be repeated, since RECOVER answers as often as asked; any state other than a result
    // exits 0 after state and count are reported.
    const EcrStatus status = session.client.Recover(positional[0], answer);
    if (status != EcrStatus::Ok) return Failed(session, status);
    session.report.Text("reference", "Reference", positional[0]);
    session.report.Text("state", "State", RecoverStateText(answer.state));
    session.report.Number("count", "Transactions with this reference", answer.count);
    if (answer.state != kRcRecoverResult) return kExitOk;
    session.report.Flag("delivered", "Delivered to a poll", answer.delivered);
    SaleOutcome outcome = SaleOutcome::Unknown;
    ReportOutcome(session, answer.result, outcome);
    return ShowTicket(session, answer.ticket, options);
}

// Codes as LinkStatus documents them; any other code is shown with its number.
std::string LinkText(std::int32_t value) {
    switch (value) {
        case 1: return "running";
        case 0: return "down";
        case -1: return "FTDI device could not be opened";
        default: return "unknown (" + std::to_string(value) + ")";
    }
}

std::string PrinterText(std::int32_t value) {
    switch (value) {
        case 1: return "available";
        case 0: return "not available";
        case -1: return "not tested yet";
        default: return "unknown (" + std::to_string(value) + ")";
    }
}

int Status(Session& session) {
    LinkStatus link;
    const EcrStatus status = session.client.QueryLink(link);
    if (status != EcrStatus::Ok) return Failed(session, status);
    session.report.Number("link_code", "Pinpad link code", link.serialPortInitialized);
    session.report.Text("link", "Pinpad link", LinkText(link.serialPortInitialized));
    session.report.Number("printer_code", "Ticket printer code", link.printerOnEthernetAlive);
    session.report.Text("printer", "Ticket printer", PrinterText(link.printerOnEthernetAlive));
    session.report.Number("main_loop_passes", "Main-loop passes", link.commLoops);
    // A host without the health message still tells whether the link is up.
    HealthReport health;
    // Any failure of the health message, not only BadReply from an older host, falls back to the
    // link code: 1 gives kExitOk, every other code kExitLinkDown.
    if (session.client.GetHealth(health) != EcrStatus::Ok) {
        return link.serialPortInitialized == 1 ? kExitOk : kExitLinkDown;
    }
    session.report.Text("summary", "Summary", health.summary);
    // Sales may be lost: that outweighs a silent pinpad.
    if (health.summary.find("journal: damaged") != std::string::npos) return kExitJournalDamaged;
    return health.linkTalking ? kExitOk : kExitLinkDown;
}

int LinkControl(Session& session, bool stop) {
    std::uint8_t code = 0;
    const EcrStatus status = stop ? session.client.StopLink(code) : session.client.StartLink(code);
    if (status != EcrStatus::Ok) return Failed(session, status);
    static const char* const kStopTexts[] = {"stop started", "a stop is under way already"};
    static const char* const kStartTexts[] = {"link started", "a stop is under way, try again later",
                                              "the link runs already"};
    // Two codes are known for stop and three for start; any other code reads "unknown". Example:
    // start-link answered with 2 reports "the link runs already" and exits kExitRefused, as every
    // nonzero code does.
    const std::size_t known = stop ? 2 : 3;
    session.report.Number("status", "Status", code);
    session.report.Text("meaning", "Meaning", code < known ? (stop ? kStopTexts : kStartTexts)[code] : "unknown");
    return code == 0 ? kExitOk : kExitRefused;
}

int Ticket(Session& session) {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    if (!SplitOptions(session.args, positional, options, {"--ticket-text", "--ticket-pdf"})) {
        return BadArguments(session, "ticket: unknown option, or an option without its value");
    }
    if (!positional.empty()) return BadArguments(session, "ticket takes no argument but its options");
    std::vector<std::uint8_t> records;
    // The host's last ticket, shown and written like a sale's own ticket.
    const EcrStatus status = session.client.GetLastTicket(records);
    if (status != EcrStatus::Ok) return Failed(session, status);
    return ShowTicket(session, records, options);
}

// "KEY=-" reads a secret's value from standard input, "KEY=@FILE" from the file, the first line
// of either; a secret written out in the arguments is refused, as every user sees those.
bool ResolveSecret(std::string& setting, std::string& error) {
    // A setting without "=", or with a key that is not secret, passes unchanged; only a secret's
    // value is replaced.
    const std::size_t equals = setting.find('=');
    const std::string key = setting.substr(0, equals);
    if (equals == std::string::npos || !IsSecretConfigKey(key)) return true;
    const std::string source = setting.substr(equals + 1);
    std::string value;
    if (source == "-") {
        std::getline(std::cin, value);
    } else if (source.size() > 1 && source[0] == '@') {
        std::ifstream in(source.substr(1));
        if (!in) {
            error = key + ": " + source.substr(1) + " cannot be read";
            return false;
        }
        std::getline(in, value);
    } else {
        error = key + " is a secret: give it as " + key + "=- (standard input) or " + key +
                "=@FILE, not in the arguments that every user sees";
        return false;
    }
    // Only the first line is taken, and a trailing carriage return is dropped for CRLF files.
    // Example: a secret KEY=@pw.txt whose file holds "abc\r\n" becomes KEY=abc.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    setting = key + "=" + value;
    return true;
}

int Config(Session& session) {
    if (session.args.empty()) return BadArguments(session, "config needs get, or set KEY=VALUE...");
    const bool set = session.args[0] == "set";
    std::vector<std::string> settings(session.args.begin() + 1, session.args.end());
    // --force may stand anywhere among the settings; only its first occurrence is removed, and it
    // applies to every setting.
    const auto forceAt = std::find(settings.begin(), settings.end(), "--force");
    const bool force = forceAt != settings.end();
    if (force) settings.erase(forceAt);
    if (!set && session.args[0] != "get") return BadArguments(session, "config: " + session.args[0] + " is neither get nor set");
    if (!set && session.args.size() != 1) return BadArguments(session, "config get takes no argument");
    if (set && settings.empty()) return BadArguments(session, "config set needs at least one KEY=VALUE");
    std::uint8_t result = 0;
    ConfigBlock block{};
    // Set also starts from the host's current block, so each setting changes one field and every
    // other field keeps the host's value.
    EcrStatus status = session.client.GetConfiguration(result, block);
    if (status != EcrStatus::Ok) return Failed(session, status);
    // A nonzero status (0xFF when the host could not read its file) ends both get and set before
    // anything is changed.
    if (result != 0) {
        session.report.Number("status", "Status", result);
        session.report.Text("error", "Error", "the host could not read its configuration file");
        return kExitRefused;
    }
    if (set) {
        // Every setting is checked before anything is sent: a refused one changes nothing.
        for (const std::string& setting : settings) {
            std::string error;
            std::string resolved = setting;
            if (!ResolveSecret(resolved, error) || !ApplyConfigSetting(block, resolved, force, error)) {
                session.report.Text("error", "Error", error);
                return kExitUsage;
            }
        }
        // A single SetConfiguration carries all the settings at once.
        status = session.client.SetConfiguration(block, result);
        if (status != EcrStatus::Ok) return Failed(session, status);
        session.report.Number("status", "Status", result);
        if (result != 0) {
            session.report.Text("error", "Error", "the host could not write its configuration file");
            return kExitRefused;
        }
    }
    // The block sent holds the new secret; what is shown holds the host's placeholder.
    HostConfig shown;
    // The first sizeof(HostConfig) bytes of the block are treated as a HostConfig so the secrets
    // can be hidden for display; any bytes beyond them are left as they are.
    std::memcpy(&shown, block.data(), sizeof shown);
    shown = WithSecretsHidden(shown);
    std::memcpy(block.data(), &shown, sizeof shown);
    session.report.Structured("configuration", ConfigLines(block), ConfigJson(block));
    return kExitOk;
}

int Screen(Session& session) {
    ScreenLayout layout{};
    const EcrStatus status = session.client.GetScreenLayout(layout);
    if (status != EcrStatus::Ok) return Failed(session, status);
    constexpr std::size_t kLineSize = 21;
    std::vector<std::string> lines;
    // The layout is cut into 21-byte lines, each turned into text by FieldText.
    for (std::size_t start = 0; start < layout.size(); start += kLineSize) {
        lines.push_back(FieldText(reinterpret_cast<const char*>(layout.data() + start), kLineSize));
    }
    session.report.Lines("screen", lines);
    return kExitOk;
}

int Allowed(Session& session) {
    std::vector<AllowedType> types;
    const EcrStatus status = session.client.GetAllowedTransactions(types);
    // BadReply here means the host does not know the message, as the desktop program does not; the
    // command exits kExitRefused with its own error, not through Failed.
    if (status == EcrStatus::BadReply) {
        session.report.Text("error", "Error", "the host does not keep the allowed types (desktop program)");
        return kExitRefused;
    }
    if (status != EcrStatus::Ok) return Failed(session, status);
    std::vector<std::string> lines;
    std::string json = "[";
    for (const auto& type : types) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X", type.code);
        lines.push_back(std::string(code) + " " + type.name);
        // The array starts as "[", so a comma goes before every element but the first; JsonString
        // writes the code and the name as JSON strings.
        if (json.size() > 1) json += ",";
        json += "{\"code\":" + JsonString(code) + ",\"name\":" + JsonString(type.name) + "}";
    }
    session.report.Number("count", "Allowed types", static_cast<long long>(types.size()));
    session.report.Structured("types", lines, json + "]");
    return kExitOk;
}

constexpr const char* kJournalCommand = "journal";
constexpr const char* kReportCommand = "report";

const std::map<std::string, std::function<int(Session&)>>& Commands() {
    // Built once, on first use. journal and report are not in the table because they read files
    // and need no connection; ParseCommandLine and RunCommand handle them by name.
    static const std::map<std::string, std::function<int(Session&)>> commands = {
        {"hello", Hello},
        {"sale", Sale},
        {"recover", Recover},
        {"poll", Poll},
        {"status", Status},
        {"stop-link", [](Session& session) { return LinkControl(session, true); }},
        {"start-link", [](Session& session) { return LinkControl(session, false); }},
        {"ticket", Ticket},
        {"config", Config},
        {"screen", Screen},
        {"allowed", Allowed},
    };
    return commands;
}

std::uint16_t DefaultPort() {
    const char* text = std::getenv("TERMBRIDGE_RC_PORT");
    long port = 0;
    // A TERMBRIDGE_RC_PORT that is missing, or is not a number from 1 to 65535, is ignored without
    // an error, leaving kRcDefaultPort.
    return text != nullptr && ParseNumber(text, 1, 65535, port) ? static_cast<std::uint16_t>(port) : kRcDefaultPort;
}

}  // namespace

const char* EcrUsage() {
    return "usage: termbridge-ecr [--host HOST] [--port PORT] [--timeout SECONDS] [--json]\n"
           "                      [--tls-ca FILE [--tls-cert FILE --tls-key FILE]] COMMAND [ARGS]\n"
           "       termbridge-ecr --help | --version\n"
           "  --tls-ca: TLS to the host's TLS port (default 20269), whose certificate the CA in FILE\n"
           "  signs; --tls-cert and --tls-key: this cash register's certificate and key. Exit code 9:\n"
           "  the host refused this client's certificate, or the message for the client's role\n"
           "commands:\n"
           "  hello                          greet the host\n"
           "  sale TYPE AMOUNT [REFERENCE]   start a transaction and wait for its result and ticket\n"
           "       [--gsm NUMBER] [--wait SECONDS] [--interval MS]\n"
           "       [--ticket-text FILE] [--ticket-pdf FILE]\n"
           "       TYPE is a name such as Sale or four hex digits such as 8810;\n"
           "       AMOUNT is in the currency's smallest unit (1250 = 12.50)\n"
           "       exit code: 0 approved, 5 declined, 4 outcome unknown, 6 never ran (withdrawn,\n"
           "       superseded or expired: nothing charged), 1 refused by the host, 3 no connection\n"
           "       within --wait; a lost reply is followed by RECOVER TRANS, never by a new sale\n"
           "  recover REFERENCE [--ticket-text FILE] [--ticket-pdf FILE]\n"
           "                                 what the host's journal holds on a transaction: its\n"
           "                                 state, result and ticket; as often as needed\n"
           "  journal [FILE]                 list the host's journal, read from its file (also while\n"
           "                                 the host is down); --json for an export\n"
           "  report --day [DATE] [--csv] [--file FILE]\n"
           "                                 a day's card transactions (today unless DATE, as\n"
           "                                 YYYY-MM-DD) and totals per type in currency units, from\n"
           "                                 the journal file (the desktop's, else the service's)\n"
           "  poll                           ask once for the result of the transaction\n"
           "  status                         state of the pinpad link and the ticket printer; exit\n"
           "                                 code 7 the pinpad is not talking, 8 the journal is damaged\n"
           "  stop-link | start-link         take the pinpad link down, bring it up again\n"
           "  ticket [--ticket-text FILE] [--ticket-pdf FILE]\n"
           "                                 the last ticket\n"
           "  config get | config set [--force] KEY=VALUE...\n"
           "                                 read or change the host's configuration; set refuses\n"
           "                                 values the host does not know unless --force; a secret\n"
           "                                 comes from standard input (GSM_PASSWORD=-) or a file\n"
           "                                 (GSM_PASSWORD=@FILE), never from the arguments\n"
           "  screen                         the pinpad's display text (service)\n"
           "  allowed                        the transaction types the pinpad allows (service)\n";
}

bool ParseCommandLine(int argc, char** argv, EcrCommandLine& line, std::string& error) {
    int i = 1;
    // Global options come only before the command word: the first word not starting with "--"
    // begins the command, and everything after it goes to the command, "--json" included.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        long value = 0;
        if (option == "--json") {
            line.json = true;
        } else if (option == "--help") {
            // --help and --version return at once, so words after them are not checked and no
            // command is needed.
            line.help = true;
            return true;
        } else if (option == "--version") {
            line.version = true;
            return true;
        } else if (option != "--host" && option != "--port" && option != "--timeout" && option != "--tls-ca" &&
                   option != "--tls-cert" && option != "--tls-key") {
            error = "unknown option " + option;
            return false;
        } else if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        } else if (option == "--host") {
            line.host = argv[++i];
        } else if (option == "--tls-ca") {
            line.tlsCa = argv[++i];
        } else if (option == "--tls-cert") {
            line.tlsCert = argv[++i];
        } else if (option == "--tls-key") {
            line.tlsKey = argv[++i];
        } else if (option == "--port") {
            if (!ParseNumber(argv[i + 1], 1, 65535, value)) {
                error = std::string("--port takes a number from 1 to 65535, not ") + argv[i + 1];
                return false;
            }
            line.port = static_cast<std::uint16_t>(value);
            ++i;
        } else {
            if (!ParseNumber(argv[i + 1], 1, 3600, value)) {
                error = std::string("--timeout takes seconds from 1 to 3600, not ") + argv[i + 1];
                return false;
            }
            line.timeout = std::chrono::seconds(value);
            ++i;
        }
    }
    // A client certificate needs the CA, and certificate and key come as a pair; --tls-ca alone is
    // allowed.
    if (line.tlsCa.empty() && !(line.tlsCert.empty() && line.tlsKey.empty())) {
        error = "--tls-cert and --tls-key need --tls-ca";
        return false;
    }
    if (line.tlsCert.empty() != line.tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    line.words.assign(argv + i, argv + argc);
    if (line.words.empty()) {
        error = "no command";
        return false;
    }
    // An unknown command is refused here, which keeps Commands().at in RunCommand from throwing on
    // a parsed line.
    if (Commands().count(line.words[0]) == 0 && line.words[0] != kJournalCommand && line.words[0] != kReportCommand) {
        error = "unknown command " + line.words[0];
        return false;
    }
    return true;
}

int RunCommand(const EcrCommandLine& line) {
    // help and version print straight to standard output and bypass the report entirely.
    if (line.help) {
        std::cout << EcrUsage();
        return kExitOk;
    }
    if (line.version) {
        std::cout << "termbridge-ecr " << TB_ECR_VERSION << "\n";
        return kExitOk;
    }
    EcrReport report(line.json);
    report.Text("command", "Command", line.words[0]);
    const std::vector<std::string> args(line.words.begin() + 1, line.words.end());
    if (line.words[0] == kReportCommand) {
        bool printed = false;
        // ReportDay tells through printed whether it wrote its output itself; the report is
        // printed here only when it did not.
        const int result = ReportDay(args, report, printed);
        if (!printed) report.Print();
        return result;
    }
    if (line.words[0] == kJournalCommand) {
        // The file itself: the host may be down.
        const int result = ListJournal(args, report);
        report.Print();
        return result;
    }
    EcrClient client(line.timeout);
    const bool tls = !line.tlsCa.empty();
    // An explicit --port wins; otherwise TLS goes to kRcDefaultTlsPort and plain connections to
    // DefaultPort(), which reads TERMBRIDGE_RC_PORT. Example: --tls-ca ca.pem with no --port
    // connects to the TLS port.
    const std::uint16_t port = line.port != 0 ? line.port : tls ? kRcDefaultTlsPort : DefaultPort();
    // Any UseTls failure is reported as TlsFailed, and Connect is not tried; TlsError then holds
    // the reason, which StatusText adds.
    const EcrStatus connected =
        tls && client.UseTls(line.tlsCa, line.tlsCert, line.tlsKey) != EcrStatus::Ok ? EcrStatus::TlsFailed
                                                                                    : client.Connect(line.host, port);
    // A sale tries again within its own wait; it must not end on a host that restarts, but a
    // refusal stays a refusal.
    if (connected != EcrStatus::Ok && (line.words[0] != "sale" || IsRefusal(connected))) {
        report.Text("error", "Error", StatusText(client, connected) + " " + line.host + ":" + std::to_string(port));
        report.Print();
        return IsRefusal(connected) ? kExitNotAllowed : kExitFailed;
    }
    Session session{client, report, args, line.host, port};
    const int result = Commands().at(line.words[0])(session);
    // A command that returned kExitUsage without its own error gets a generic one naming the
    // command.
    if (result == kExitUsage && !report.Has("error")) {
        report.Text("error", "Error", "bad arguments for " + line.words[0]);
    }
    report.Print();
    return result;
}
