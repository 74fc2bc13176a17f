/*
 * Plays one pinpad session over a PinpadLink: every request goes through Ask, which turns any
 * exchange that is not Ok into a SessionAbort carrying an exit code. Run announces the pinpad
 * once, then for each sale polls until a transaction is offered and sells it against the payment
 * host through the host's relay requests. RunPinpadSession catches the abort and copies its code
 * and message into the result, keeping the sales already finished. The optional stop flag is read
 * only between polls, and progress lines go to the sink when one is given.
 */
#include "pinpad_session.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "pinpad_sim/test_cards.h"

namespace {

// Largest reply asked for in the single receive request each sale makes.
constexpr std::int32_t kReceiveMaximum = 1024;
// Passed as the second ShowTextPayload argument; this value blanks the display at the end of each
// sale, while kClearAndShow goes with the welcome text.
constexpr std::int32_t kClearDisplay = 0xFF00;
constexpr std::int32_t kClearAndShow = 0x0100;

// Raised inside a session when the line fails; carries the exit code.
struct SessionAbort {
    // One of kExitStopped, kExitLink or kExitNoTransaction, as set at the throw sites below.
    int exitCode;
    std::string error;
};

// Four uppercase hex digits with leading zeros, e.g. 0x8810 gives "8810" and 0x3A gives "003A".
std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Holds references to the link, options, sink and stop flag, so these must outlive it;
// RunPinpadSession only builds it as a temporary.
class Session {
public:
    Session(PinpadLink& link, const SessionOptions& options, const ProgressSink& progress,
            const std::atomic<bool>* stop)
        : link_(link), options_(options), progress_(progress), stop_(stop) {}

    // Each sale is appended as soon as it ends, so an abort part way leaves the earlier sales in
    // result. With sales 0 the loop ends only through an abort, so the "done" line is reached only
    // for a finite count.
    void Run(SessionResult& result) {
        Announce();
        for (int number = 1; options_.sales == 0 || number <= options_.sales; ++number) {
            const OfferedTransaction offer = WaitForTransaction(number);
            result.sales.push_back(Sell(number, offer));
        }
        Say("done: " + std::to_string(result.sales.size()) + " sale(s) served");
    }

private:
    // A stopped link gets its own exit code; any other failure becomes kExitLink with the request
    // letter in the message, e.g. "request A: " followed by the status text.
    Bytes Ask(std::uint8_t type, const Bytes& payload) {
        ExchangeResult exchange = link_.Exchange(type, payload);
        if (exchange.status == ExchangeStatus::Stopped) throw SessionAbort{kExitStopped, "stopped"};
        if (exchange.status != ExchangeStatus::Ok) {
            throw SessionAbort{kExitLink, std::string("request ") + static_cast<char>(type) + ": " +
                                              ExchangeStatusText(exchange.status)};
        }
        return std::move(exchange.reply);
    }

    void Say(const std::string& line) {
        if (progress_) progress_(line);
    }

    // With no flag given, only the link itself can report a stop.
    bool Stopped() const { return stop_ != nullptr && stop_->load(); }

    // Runs S, R, T, N and G in that order; a failure of any of them aborts before the first
    // transaction poll.
    void Announce() {
        Ask('S', AllowedTypesPayload(options_.allowedTypes));
        std::string types;
        for (std::uint16_t code : options_.allowedTypes) {
            if (!types.empty()) types += ',';
            types += Hex16(code);
        }
        Say("announced allowed types " + types);
        const Bytes status = Ask('R', {});
        // Hex16 of a byte such as 0x3A gives "003A", and substr(2) keeps "3A"; an empty reply is
        // shown as "missing".
        Say("host status byte " + (status.empty() ? std::string("missing") : Hex16(status[0]).substr(2)));
        Ask('T', {});
        Ask('N', TextPayload("pinpad simulator ready"));
        Ask('G', ShowTextPayload(2, kClearAndShow, "WELCOME"));
    }

    // Polls at least once before the time limit is looked at. With a 500 ms limit and 200 ms
    // pauses, polls run at about 0, 200, 400 and 600 ms, and the check after the fourth one
    // aborts.
    OfferedTransaction WaitForTransaction(int number) {
        Say("sale " + std::to_string(number) + ": waiting for a transaction");
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (std::optional<OfferedTransaction> offer = ParseTransactionOffer(Ask('A', {}))) return *offer;
            if (options_.transactionWait.count() > 0 &&
                std::chrono::steady_clock::now() - start >= options_.transactionWait) {
                throw SessionAbort{kExitNoTransaction, "no transaction arrived"};
            }
            Pause(options_.pollInterval);
        }
    }

    // Sleeps in slices of at most 20 ms and checks the stop flag before each one, so a stop takes
    // effect within about one slice; a zero length returns at once without checking.
    void Pause(std::chrono::milliseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            if (Stopped()) throw SessionAbort{kExitStopped, "stopped"};
            std::this_thread::sleep_for(std::min(length, std::chrono::milliseconds(20)));
        }
    }

    SaleOutcome Sell(int number, const OfferedTransaction& offer) {
        const std::string prefix = "sale " + std::to_string(number) + ": ";
        SaleOutcome sale;
        sale.transaction = offer;
        Say(prefix + "transaction " + Hex16(offer.type) + " amount " + std::to_string(offer.amount) +
            " reference " + offer.reference);
        Ask('G', ShowTextPayload(3, 0, "AMOUNT " + FormatAmount(offer.amount)));
        // Cards rotate by sale number even without card data; the request is built before
        // connecting, since its size is needed for the approval test.
        const TestCard& card = TestCardForSale(number);
        if (options_.cardData) ReportCardRead(card);
        const Bytes request = options_.cardData ? CardAuthorisationRequest(card) : AuthorisationRequest();

        // A negative socket skips send, receive and close, so bytesSent stays -1 and the sale is
        // declined.
        sale.socket = ReadInt32(Ask('C', ConnectPayload(options_.paymentHost, options_.paymentPort,
                                                        options_.receiveTimeoutBcd)), 0);
        Say(prefix + "connect to " + options_.paymentHost + ":" + std::to_string(options_.paymentPort) +
            " gave " + std::to_string(sale.socket));
        if (sale.socket >= 0) {
            sale.bytesSent = ReadInt32(Ask('E', SendPayload(sale.socket, request)), 0);
            const Bytes received = Ask('F', ReceivePayload(sale.socket, kReceiveMaximum));
            const std::int32_t count = ReadInt32(received, 0);
            // The receive reply is a count in its first four bytes followed by the data. A count
            // of 10 with 14 bytes received keeps 10 bytes, while the same count with only 12 bytes
            // received leaves hostReply empty.
            if (count > 0 && received.size() >= 4 + static_cast<std::size_t>(count)) {
                sale.hostReply.assign(received.begin() + 4, received.begin() + 4 + count);
            }
            // Closed whether or not a reply arrived.
            Ask('D', SocketPayload(sale.socket));
            Say(prefix + "sent " + std::to_string(sale.bytesSent) + " bytes, host answered " +
                std::to_string(count) + " bytes");
        }
        // Approval needs the whole request sent, a non-empty host reply and an amount not in
        // declineAmounts; a listed amount declines even a full exchange.
        sale.approved = sale.bytesSent == static_cast<std::int32_t>(request.size()) &&
                        !sale.hostReply.empty() && options_.declineAmounts.count(offer.amount) == 0;

        const Bytes block = ResultBlock(offer, sale.approved);
        const Bytes ticket = TicketRecords(offer, sale.approved);
        const std::string sms = SmsText(offer, sale.approved);
        // Reports in a fixed order: result block, ticket, SMS text, log line, then the display is
        // cleared.
        Ask('U', options_.cardData ? WithCardData(block, card) : block);
        Ask('I', TicketPayload(options_.cardData ? WithCardLine(ticket, card) : ticket));
        Ask('M', TextPayload(options_.cardData ? sms + " card " + card.pan : sms));
        Ask('N', TextPayload("sale " + std::string(sale.approved ? "approved" : "declined")));
        Ask('G', ShowTextPayload(0, kClearDisplay, ""));
        Say(prefix + (sale.approved ? "approved" : "declined"));
        return sale;
    }

    // What a pinpad's firmware may show and log while it reads a card.
    void ReportCardRead(const TestCard& card) {
        Ask('G', ShowTextPayload(4, 0, card.pan));
        Ask('N', TextPayload("track 1 " + card.track1));
        Ask('N', TextPayload("track 2 " + card.track2));
        Ask('N', TextPayload("PIN block " + HexText(card.pinBlock)));
    }

    PinpadLink& link_;
    const SessionOptions& options_;
    const ProgressSink& progress_;
    const std::atomic<bool>* stop_;
};

}  // namespace

// Only SessionAbort is caught here; any other exception leaves this function.
SessionResult RunPinpadSession(PinpadLink& link, const SessionOptions& options, const ProgressSink& progress,
                               const std::atomic<bool>* stop) {
    SessionResult result;
    try {
        Session(link, options, progress, stop).Run(result);
    } catch (const SessionAbort& abort) {
        result.exitCode = abort.exitCode;
        result.error = abort.error;
        if (progress) progress("error: " + abort.error);
    }
    return result;
}
