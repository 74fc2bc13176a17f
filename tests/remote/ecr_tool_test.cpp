// termbridge-ecr run as a person would, against the real server.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "config/config_file.h"
#include "host/host_parts.h"
#include "journal/journal.h"
#include "support/journal_inspector.h"
#include "support/request_inspector.h"
#include "config/host_config.h"
#include "link/link_state.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "rc_server_fixture.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "requests/transaction.h"
#include "requests/transaction_recovery.h"

namespace {

// exitCode is -1 when the tool did not end by a normal exit, for example by a signal. out holds
// stdout, plus stderr when asked for.
struct ToolRun {
    int exitCode;
    std::string out;
};

// What the pinpad does for a sale: its result with a response code, then the ticket (I).
TransactionBlock ResultWithCode(std::uint16_t type, std::int32_t amount, const std::string& reference,
                                const char* responseCode) {
    TransactionBlock block = MakeTransactionBlock(type, amount, reference);
    // The response code's characters are copied to byte 18 without a NUL: "05" fills bytes 18 and
    // 19, while "" copies nothing and leaves what MakeTransactionBlock put there, which the tool
    // reports as outcome unknown.
    std::memcpy(block.data() + 18, responseCode, std::strlen(responseCode));
    return block;
}

// The ticket goes to both places the tool reads: the journal, where it is found by reference, and
// the last-ticket store.
void SendTicket(const std::vector<std::uint8_t>& ticket) {
    Journal().Ticket(ticket.data(), ticket.size());
    StoreLastTicket(Output(), ticket.data(), ticket.size());
}

// Runs the built tool through the shell against the fixture's server.
class EcrTool : public RcServerTest {
protected:
    ToolRun Ecr(const std::string& arguments, bool withStderr = false) const {
        // The fixture's --port comes first. The tests expect a later --port in arguments to take
        // effect, as with "--port 1 hello".
        const std::string command = std::string(TB_ECR_TOOL) + " --port " + std::to_string(port_) + " " +
                                    arguments + (withStderr ? " 2>&1" : " 2>/dev/null");
        // popen runs the command through /bin/sh, so redirections inside arguments, such as "<
        // file", work.
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ToolRun run{-1, ""};
        char buffer[4096];
        // Reads until the tool closes its output, normally when it exits.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
        // pclose waits for the tool and returns its wait status, which is decoded below.
        const int status = ::pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
};

}  // namespace

TEST_F(EcrTool, HelloReadableAndJson) {
    const ToolRun readable = Ecr("hello");
    EXPECT_EQ(readable.exitCode, 0);
    EXPECT_NE(readable.out.find("Server: OK SERVER Termbridge RC+ ver v1.21 RUNNING"), std::string::npos);
    const ToolRun json = Ecr("--json hello");
    // The JSON form is one object on one line, compared whole, including the newline.
    EXPECT_EQ(json.out, "{\"command\":\"hello\",\"server\":\"OK SERVER Termbridge RC+ ver v1.21 RUNNING\"}\n");
}

TEST_F(EcrTool, SaleWaitsForThePinpadThenShowsAndWritesTheTicket) {
    // The pinpad's side: take the transaction, answer with a result and a ticket.
    std::thread pinpad([] {
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        // WaitFor retries until the tool's sale is queued. An ASSERT inside the lambda ends only
        // the thread, so the main thread's checks still run.
        ASSERT_TRUE(WaitFor([&] { return Requests().TakePendingTransaction(type, amount, reference) == 0; }));
        EXPECT_EQ(type, 0x8810);
        EXPECT_EQ(amount, 1250);
        EXPECT_EQ(reference, "R-9");
        Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, "00").data());
        SendTicket({1, 9, 'T', 'O', 'T', 'A', 'L', ' ', '1', '2', '5'});
    });
    const std::string textFile = dir_.File("ticket.txt");
    // --ticket-text names a file for the ticket's text, which is checked at the end.
    const ToolRun run = Ecr("--json sale Sale 1250 R-9 --gsm 5550100 --interval 20 --wait 20 --ticket-text " + textFile);
    // Joined before the checks, so the pinpad side's own expectations have finished.
    pinpad.join();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\"accepted\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"finished\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"result\":\"313339393300"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("TOTAL 125"), std::string::npos) << run.out;
    // The outcome comes from the response code at byte 18; type, amount and reference come from
    // the result block.
    EXPECT_NE(run.out.find("\"outcome\":\"approved (response code 00)\",\"response_code\":\"00\","
                           "\"result_amount\":1250,\"result_type\":\"Sale (8810)\",\"result_reference\":\"R-9\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(ReadWholeFile(textFile).find("TOTAL 125"), std::string::npos);
}

// The outcome decides the exit code; a sale the pinpad never took is withdrawn, not left to run
// when the pinpad comes back.
TEST_F(EcrTool, SaleExitCodeSaysApprovedDeclinedUnknownOrWithdrawn) {
    struct Case {
        const char* name;
        const char* responseCode;  // nullptr: the pinpad never takes the sale
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"approved", "00", 0, "Outcome: approved (response code 00)"},
        {"declined", "05", 5, "Outcome: declined (response code 05)"},
        {"no response code", "", 4, "Outcome: unknown"},
        // A reference of its own: a sale that ran under the same one would answer for it.
        {"withdrawn, never taken", nullptr, 6, "withdrawn: the pinpad never took the transaction, nothing was charged"},
    };
    for (const Case& c : cases) {
        std::thread pinpad([&c] {
            // With no pinpad, the sale stays queued until the tool gives up after --wait 2 and
            // withdraws it.
            if (c.responseCode == nullptr) return;
            std::uint16_t type = 0;
            std::int32_t amount = 0;
            std::string reference;
            ASSERT_TRUE(WaitFor([&] { return Requests().TakePendingTransaction(type, amount, reference) == 0; }));
            Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, c.responseCode).data());
            SendTicket({1, 3, 'O', 'W', 'N'});
        });
        // Each case has its own reference, built from its name's first letter: REF-a, REF-d, REF-n
        // and REF-w.
        const ToolRun run = Ecr(std::string("sale Sale 700 REF-") + c.name[0] + " --interval 20 --wait 2");
        pinpad.join();
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << ": " << run.out;
    }
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    // -1 means nothing is queued, so the withdrawn REF-w cannot run later.
    EXPECT_EQ(Requests().TakePendingTransaction(type, amount, reference), -1)
        << "the withdrawn sale must not reach the pinpad";
    // The withdrawn sale reads as superseded when asked for by reference.
    const ToolRun recovered = Ecr("recover REF-w");
    EXPECT_EQ(recovered.exitCode, 0);
    EXPECT_NE(recovered.out.find("State: superseded"), std::string::npos) << recovered.out;
}

// The result is there for the cash register however often it asks, also after a poll took it.
TEST_F(EcrTool, RecoverShowsTheResultAndItsTicketEveryTime) {
    // A reference that was never started.
    EXPECT_NE(Ecr("recover NOPE").out.find("State: unknown reference"), std::string::npos);
    // Queues REC-1 directly with an empty GSM number; the pinpad takes it on the next line.
    Requests().SetPendingTransaction(0x8810, 990, "", "REC-1", false);
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    EXPECT_NE(Ecr("recover REC-1").out.find("State: taken by the pinpad, no result yet"), std::string::npos);
    Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, "05").data());
    SendTicket({1, 4, 'R', 'E', 'C', '1'});
    TransactionBlock polled;
    // Taking the result, as a poll would, marks it delivered; recovery must still show it.
    ASSERT_TRUE(Requests().TakeTransactionResult(polled));
    // Two runs, because recovery must not consume the result.
    for (int i = 0; i < 2; ++i) {
        const ToolRun run = Ecr("--json recover REC-1");
        EXPECT_EQ(run.exitCode, 0);
        for (const char* part : {"\"state\":\"result\"", "\"count\":1", "\"delivered\":true",
                                 "\"response_code\":\"05\"", "REC1"}) {
            EXPECT_NE(run.out.find(part), std::string::npos) << part << " in " << run.out;
        }
    }
}

TEST_F(EcrTool, ExitCodesTellWhatWentWrong) {
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
    };
    // Exit 6 means the sale was withdrawn, 2 an argument error, 1 a request refused by the host or
    // tool, and 3 a failed connection.
    const Case cases[] = {
        {"no pinpad takes the sale", "sale 8810 100 --wait 1 --interval 50", 6},
        {"a sale that replaces the pending one is withdrawn too", "sale Refund 5 --wait 1 --interval 50", 6},
        {"unknown type", "sale Bogus 100", 2},
        {"amount with a point", "sale Sale 12.50", 2},
        {"unknown option", "--colour hello", 2},
        {"unknown sale option", "sale Sale 100 --colour red", 2},
        {"configuration file missing", "config get", 1},
        {"start while the link runs", "start-link", 1},
    };
    // The link is marked running for every case, so start-link is refused. No configuration file
    // was written, so config get fails.
    Link().SerialPortInitialized.store(1);
    for (const auto& c : cases) {
        EXPECT_EQ(Ecr(c.arguments).exitCode, c.exitCode) << c.name;
    }
    // Reset so that the port state does not carry into the later run.
    Link().SerialPortInitialized.store(0);
    // Port 1 refuses the connection, which gives exit 3.
    const ToolRun refused = Ecr("--port 1 hello");
    EXPECT_EQ(refused.exitCode, 3);
}

TEST_F(EcrTool, ConfigSetChangesOnlyTheNamedKeys) {
    // LOGGING_LEVEL is 2 in the written file, and the set below must leave it so.
    WriteConfigFile(2);
    const ToolRun set = Ecr("config set COM_PORT=5 D2XX_NAME=Pinpad-A");
    EXPECT_EQ(set.exitCode, 0) << set.out;
    // The tool prints the resulting configuration: the changed key and the untouched ones.
    EXPECT_NE(set.out.find("COM_PORT=5"), std::string::npos);
    EXPECT_NE(set.out.find("LOGGING_LEVEL=2"), std::string::npos);
    const std::string file = ReadWholeFile(dir_.File(Program().configFileName));
    // The file keeps each value quoted, as KEY = "value".
    EXPECT_NE(file.find("COM_PORT = \"5\""), std::string::npos);
    EXPECT_NE(file.find("D2XX_NAME = \"Pinpad-A\""), std::string::npos);

    // An unknown key, a non-number and an out-of-range number are each refused with exit 2.
    for (const char* bad : {"config set NO_SUCH_KEY=1", "config set COM_PORT=x", "config set LOGGING_LEVEL=300"}) {
        EXPECT_EQ(Ecr(bad).exitCode, 2) << bad;
    }
    // The file could not keep it; said here, by field, instead of the host's bare 0xFE.
    WriteWholeFile(dir_.File("secret"), "se\"cret\n");
    const ToolRun quoted = Ecr("config set GSM_PASSWORD=@" + dir_.File("secret"), true);
    EXPECT_EQ(quoted.exitCode, 2);
    EXPECT_NE(quoted.out.find("GSM_PASSWORD cannot hold a double quote"), std::string::npos) << quoted.out;
    // The refused sets changed nothing: COM_PORT keeps the 5 set first.
    EXPECT_NE(Ecr("config get").out.find("COM_PORT=5"), std::string::npos);
}

// A secret in the arguments would stand in every user's process list: refused; standard input
// and a file carry it, and no output shows it.
TEST_F(EcrTool, ConfigSetTakesTheSecretFromInputOrAFileNeverFromArguments) {
    WriteConfigFile(2);
    // withStderr is set so the refusal's message can be checked.
    const ToolRun inArguments = Ecr("config set GSM_PASSWORD=hunter2", true);
    EXPECT_EQ(inArguments.exitCode, 2);
    EXPECT_NE(inArguments.out.find("GSM_PASSWORD is a secret"), std::string::npos) << inArguments.out;
    const std::string file = dir_.File(Program().configFileName);
    // The refused secret never reached the file.
    EXPECT_EQ(ReadWholeFile(file).find("hunter2"), std::string::npos);

    WriteWholeFile(dir_.File("secret"), "from-input\n");
    // "-" reads the value from standard input, fed here by the shell. The trailing newline is not
    // kept.
    const ToolRun fromInput = Ecr("config set GSM_PASSWORD=- < " + dir_.File("secret"));
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.out;
    EXPECT_NE(ReadWholeFile(file).find("GSM_PASSWORD = \"from-input\""), std::string::npos);
    EXPECT_EQ(fromInput.out.find("from-input"), std::string::npos) << fromInput.out;
    // The output marks the secret as (set) instead of showing it.
    EXPECT_NE(fromInput.out.find("GSM_PASSWORD=(set)"), std::string::npos) << fromInput.out;

    WriteWholeFile(dir_.File("secret"), "from-file\n");
    EXPECT_EQ(Ecr("config set GSM_PASSWORD=@" + dir_.File("secret")).exitCode, 0);
    // Setting another key afterwards must not overwrite the stored secret with its placeholder.
    EXPECT_EQ(Ecr("config set COM_PORT=4").exitCode, 0);
    EXPECT_NE(ReadWholeFile(file).find("GSM_PASSWORD = \"from-file\""), std::string::npos) << "kept by the placeholder";
    // config get hides the value as well.
    EXPECT_EQ(Ecr("config get").out.find("from-file"), std::string::npos);
}

// The pinpad sends the ticket after the result; a sale must not show the ticket before it, nor
// another sale's.
TEST_F(EcrTool, SaleShowsItsOwnTicketThatFollowsTheResult) {
    // A ticket from an earlier sale is already in place when this sale starts.
    SendTicket({1, 3, 'O', 'L', 'D'});
    std::thread pinpad([this] {
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_TRUE(WaitFor([&] { return Requests().TakePendingTransaction(type, amount, reference) == 0; }));
        Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, "00").data());
        // The tool has asked for the ticket by reference at least once before it comes.
        ASSERT_TRUE(WaitForLog("RECOVER TRANS MESSAGE RECEIVED", 2));
        SendTicket({1, 3, 'N', 'E', 'W'});
    });
    const ToolRun run = Ecr("sale Sale 500 R-2 --interval 20 --wait 20");
    pinpad.join();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("NEW"), std::string::npos) << run.out;
    // The earlier sale's ticket never appears.
    EXPECT_EQ(run.out.find("OLD"), std::string::npos) << run.out;
}

TEST_F(EcrTool, HelpAndVersionGoToStdoutErrorsToStderr) {
    const ToolRun help = Ecr("--help");
    EXPECT_EQ(help.exitCode, 0);
    // rfind at 0 checks that the output starts with the usage line.
    EXPECT_EQ(help.out.rfind("usage: termbridge-ecr", 0), 0u) << help.out;
    const ToolRun version = Ecr("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("termbridge-ecr 1.", 0), 0u) << version.out;
    const ToolRun bad = Ecr("sale Sale 12.50");
    // Without withStderr only stdout is captured, and it must not hold the error.
    EXPECT_EQ(bad.out.find("12.50"), std::string::npos) << "the error is on stderr: " << bad.out;
    EXPECT_NE(Ecr("sale Sale 12.50", true).out.find("termbridge-ecr: sale: amount 12.50 is not a whole number"),
              std::string::npos);
}

TEST_F(EcrTool, JsonCarriesTypedValuesUnderDocumentedNames) {
    WriteConfigFile(2);
    // Numbers come out unquoted and strings quoted, under the configuration's key names.
    const ToolRun config = Ecr("--json config get");
    EXPECT_NE(config.out.find("\"configuration\":{\"PRINTER_IP\":\"\",\"PRINTER_PORT\":0,"), std::string::npos)
        << config.out;
    EXPECT_NE(config.out.find("\"LOGGING_LEVEL\":2,"), std::string::npos) << config.out;
    EXPECT_NE(config.out.find("\"PRINTER_TYPE\":0}"), std::string::npos) << config.out;

    const std::uint16_t codes[] = {0x8810, 0x8860};
    Requests().SetAllowedTransactions(codes, 2);
    // Type codes are hex strings with their names, in the order set.
    EXPECT_NE(Ecr("--json allowed").out.find("\"count\":2,\"types\":[{\"code\":\"8810\",\"name\":\"Sale\"},"
                                              "{\"code\":\"8860\",\"name\":\"Refund\"}]"),
              std::string::npos);
    const std::string status = Ecr("--json status").out;
    // status carries both numeric codes and readable words.
    for (const char* key : {"\"link_code\":0,", "\"link\":\"down\"", "\"printer_code\":", "\"main_loop_passes\":"}) {
        EXPECT_NE(status.find(key), std::string::npos) << key << " in " << status;
    }
}

TEST_F(EcrTool, ConfigSetRefusesWhatTheHostDoesNotKnowUnlessForced) {
    WriteConfigFile(1);
    struct Case {
        const char* setting;
        bool refused;
    };
    // Out-of-range values are refused before anything is sent; PRINTER_TYPE=4 and COM_PORT=12
    // pass.
    const Case cases[] = {
        {"PRINTER_TYPE=99", true},  {"PRINTER_TYPE=4", false}, {"COM_PORT=-3", true},
        {"COM_PORT=12", false},     {"LOGGING_LEVEL=3", true}, {"PRINTER_WIDTH=2", true},
        {"PRINTER_PORT=70000", true},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ecr(std::string("config set ") + c.setting, true);
        EXPECT_EQ(run.exitCode, c.refused ? 2 : 0) << c.setting << ": " << run.out;
        if (c.refused) {
            // Each refusal names the setting as it was given.
            EXPECT_NE(run.out.find(std::string("termbridge-ecr: ") + c.setting + " refused: "), std::string::npos) << run.out;
        }
    }
    // GetHostConfig shows the last accepted values; the refusals after them changed nothing.
    EXPECT_EQ(GetHostConfig().printerType, 4) << "a refused setting sends nothing";
    EXPECT_EQ(GetHostConfig().comPort, 12);

    // --force sends values the tool would otherwise refuse, and both the host and the file keep
    // them.
    EXPECT_EQ(Ecr("config set --force PRINTER_TYPE=99 COM_PORT=-3").exitCode, 0);
    EXPECT_EQ(GetHostConfig().printerType, 99);
    EXPECT_EQ(GetHostConfig().comPort, -3);
    EXPECT_NE(ReadWholeFile(dir_.File(Program().configFileName)).find("PRINTER_TYPE = \"99\""), std::string::npos);
}

// The journal read from its file, as support reads it when the service is down: each
// transaction with its outcome, and a damaged tail counted, not hidden.
TEST_F(EcrTool, JournalListsTheFileTextAndJson) {
    RecoverTransactions(Journal(), Requests(), Output());  // opens the journal in the test's data directory
    // J-3 is queued last and never taken, so it stays waiting for the pinpad.
    const struct {
        const char* reference;
        const char* code;  // nullptr: never taken
    } sales[] = {{"J-1", "00"}, {"J-2", "05"}, {"J-3", nullptr}};
    for (const auto& sale : sales) {
        // Each sale is queued with a GSM number, which the output must never show.
        Requests().SetPendingTransaction(0x8810, 100, "5550100", sale.reference, false);
        if (sale.code == nullptr) continue;
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
        Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, sale.code).data());
        TransactionBlock polled;
        // Taking the result, as a poll would, marks J-1 and J-2 delivered.
        ASSERT_TRUE(Requests().TakeTransactionResult(polled));
    }
    const ToolRun text = Ecr("journal");
    EXPECT_EQ(text.exitCode, 0);
    for (const char* line : {"J-1  result approved (00), delivered", "J-2  result declined (05), delivered",
                             "J-3  waiting for the pinpad"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in " << text.out;
    }
    EXPECT_EQ(text.out.find("5550100"), std::string::npos) << "no GSM number in the journal";

    const std::string file = dir_.File(kJournalFileName);
    const std::string whole = ReadWholeFile(file);
    // Cutting the last 3 bytes damages the file's last record.
    WriteWholeFile(file, whole.substr(0, whole.size() - 3));
    const ToolRun json = Ecr("--json journal " + file);
    EXPECT_EQ(json.exitCode, 0);
    // The cut record was J-3's start: it is gone, the two before it stay.
    EXPECT_EQ(json.out.find("J-3"), std::string::npos) << json.out;
    for (const char* part : {"\"transactions\":2", "\"damaged_tail\":", "\"reference\":\"J-2\"",
                             "\"outcome\":\"declined\",\"response_code\":\"05\"", "\"gsm_number\":true"}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;
    }
    // A journal file that does not exist gives exit 3.
    EXPECT_EQ(Ecr("journal " + dir_.File("missing")).exitCode, 3);
}

// "status" ends with the host's one-line summary and fails while the pinpad is not talking,
// so that a script or a monitoring check can act on the exit code alone.
TEST_F(EcrTool, StatusExitsNonZeroWhileThePinpadIsNotTalking) {
    const struct {
        const char* name;
        int serialPortInitialized;
        bool frameJustArrived;
        int exitCode;
        const char* summary;
    } cases[] = {
        {"link down", 0, false, 7, "Summary: pinpad link: down; printer: "},
        {"port open, pinpad silent", 1, false, 7, "Summary: pinpad link: port open, no frame yet; "},
        // The frame's age is whatever the tool's start took on this machine.
        {"pinpad talking", 1, true, 0, "Summary: pinpad link: talking, last frame "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link().SerialPortInitialized = c.serialPortInitialized;
        // Cleared so that a frame from an earlier case does not count.
        Link().lastFrameTime = 0;
        if (c.frameJustArrived) RecordFrameArrival(Link());
        const ToolRun run = Ecr("status");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    }
    // A damaged journal outweighs a talking pinpad: sales may be lost.
    {
        // Written under the journal's lock, as the server's threads read this state.
        std::lock_guard<std::mutex> guard(JournalInspector::State(Journal()).lock);
        JournalInspector::State(Journal()).opened = true;
        JournalInspector::State(Journal()).damage =
            "7 bytes set aside, the original is kept in termbridge.journal.damaged-1";
    }
    const ToolRun damaged = Ecr("status");
    // Exit 8 for the damaged journal, even though the last case left the pinpad talking; exit 7 is
    // for a link that is not talking.
    EXPECT_EQ(damaged.exitCode, 8) << damaged.out;
    EXPECT_NE(damaged.out.find("; journal: damaged: 7 bytes set aside"), std::string::npos) << damaged.out;
    // Reset so the link state does not carry into later tests.
    Link().SerialPortInitialized = 0;
}

TEST_F(EcrTool, EachErrorIsSaidOnce) {
    WriteConfigFile(1);
    // A refused connection, a bad value and a bad amount must each print one prefixed message.
    for (const char* arguments : {"--port 1 hello", "config set COM_PORT=x", "sale Sale 12.50"}) {
        const ToolRun run = Ecr(arguments, true);
        EXPECT_EQ(CountOf(run.out, "termbridge-ecr: "), 1) << arguments << ": " << run.out;
    }
}

// Superseded is final: nothing the tool waits for can change it.
TEST_F(EcrTool, SaleEndsAtOnceWhenTheHostSaysItNeverRan) {
    // Acts as a cash register: once the tool's sale is pending, it queues OTHER in its place, so
    // R-GONE is superseded.
    std::thread cashRegister([] {
        ASSERT_TRUE(
            WaitFor([] { return RequestInspector::IsTransactionPending(Requests()); }, std::chrono::seconds(30)));
        Requests().SetPendingTransaction(0x8810, 100, "", "OTHER", false);
    });
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = Ecr("sale Sale 800 R-GONE --interval 50 --wait 200");
    cashRegister.join();
    EXPECT_EQ(run.exitCode, 6) << run.out;
    EXPECT_NE(run.out.find("State: superseded"), std::string::npos) << run.out;
    // 100 s is half of --wait 200, so ending sooner shows the tool stopped on superseded.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100)) << "it waited for --wait";
}

// The pinpad's printer may hold its ticket back longer than a few seconds.
TEST_F(EcrTool, SaleWaitsForASlowTicketWithinItsWait) {
    std::thread pinpad([this] {
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_TRUE(WaitFor([&] { return Requests().TakePendingTransaction(type, amount, reference) == 0; }));
        Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, "00").data());
        // About 7 s of the tool asking for the ticket, 10 times a second.
        const int asked = CountOf(Log(), "RECOVER TRANS MESSAGE RECEIVED");
        // The ticket is held back until 70 more requests have come, well after the result.
        ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "RECOVER TRANS MESSAGE RECEIVED") >= asked + 70; },
                            std::chrono::seconds(120)));
        SendTicket({1, 4, 'S', 'L', 'O', 'W'});
    });
    // --wait 240 leaves room for the slow ticket.
    const ToolRun run = Ecr("sale Sale 640 R-SLOW --interval 20 --wait 240");
    pinpad.join();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("SLOW"), std::string::npos) << run.out;
}

// A host being restarted refuses connections for a moment; the sale goes on within its wait.
TEST_F(EcrTool, SaleTriesARefusedConnectionAgainWithinItsWait) {
    // The server is stopped, so the tool's connects are refused.
    StopRcServer(Remote());
    auto sale = std::async(std::launch::async, [this] { return Ecr("sale Sale 320 R-DOWN --interval 50 --wait 120"); });
    // Still running after 500 ms means the tool did not give up at the first refusal.
    EXPECT_EQ(sale.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "it gave up at the first refusal";
    // The server is restarted within the tool's wait.
    ASSERT_EQ(InitRcServer(Remote()), 0);
    StartRcServer(Remote());
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_TRUE(WaitFor([&] { return Requests().TakePendingTransaction(type, amount, reference) == 0; },
                        std::chrono::seconds(60)));
    Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, "00").data());
    SendTicket({1, 2, 'U', 'P'});
    const ToolRun run = sale.get();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The tool's sale reached the pinpad after the restart.
    EXPECT_EQ(reference, "R-DOWN");
}

// The day's takings as a spreadsheet reads them, from the journal file found without naming it:
// each transaction that ran that day, then the totals per type and outcome in currency units.
TEST_F(EcrTool, ReportDayGivesTransactionsAndTotalsAsCsv) {
    RecoverTransactions(Journal(), Requests(), Output());  // opens the journal in the test's data directory
    const struct {
        std::uint16_t type;
        std::int32_t amount;
        const char* reference;
        const char* code;
    } sales[] = {{0x8810, 1250, "D-1", "00"}, {0x8810, 4990, "D-2", "00"}, {0x8810, 700, "D-3", "05"},
                 {0x8860, 990, "D-4", "00"}};
    for (const auto& sale : sales) {
        Requests().SetPendingTransaction(sale.type, sale.amount, "", sale.reference, false);
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
        Requests().StoreTransactionResult(ResultWithCode(type, amount, reference, sale.code).data());
    }
    Requests().SetPendingTransaction(0x8810, 100000, "", "D-NEVER", false);  // never reached the pinpad

    const ToolRun csv = Ecr("report --day --csv");
    EXPECT_EQ(csv.exitCode, 0);
    // rfind at 0 checks that the CSV opens with this header.
    EXPECT_EQ(csv.out.rfind("record,date,time,type,type_code,count,amount,reference,outcome,response_code,delivered\n", 0),
              0u)
        << csv.out;
    // Amounts are written in currency units with two decimals, so 1250 becomes 12.50. Total rows
    // leave the per-transaction columns blank. D-1 and D-2, both approved, give a count of 2 and
    // 1250 + 4990 = 6240, written 62.40.
    for (const char* row : {",Sale,8810,1,12.50,D-1,approved,00,no\n", ",Sale,8810,1,7.00,D-3,declined,05,no\n",
                            ",Refund,8860,1,9.90,D-4,approved,00,no\n", ",,Sale,8810,2,62.40,,approved,,\n",
                            ",,Sale,8810,1,7.00,,declined,,\n", ",,Refund,8860,1,9.90,,approved,,\n"}) {
        EXPECT_NE(csv.out.find(row), std::string::npos) << row << " in " << csv.out;
    }
    // D-NEVER never ran, so it is left out of both the rows and the totals.
    EXPECT_EQ(csv.out.find("D-NEVER"), std::string::npos);

    const ToolRun text = Ecr("report --day");
    EXPECT_NE(text.out.find("Sale: 2 approved 62.40, 1 declined 7.00"), std::string::npos) << text.out;
    // A day with no transactions still succeeds, just without their rows.
    const ToolRun otherDay = Ecr("report --day 2001-02-03 --csv");
    EXPECT_EQ(otherDay.exitCode, 0);
    EXPECT_EQ(otherDay.out.find("D-1"), std::string::npos) << otherDay.out;
    // Month 13 is refused, and so is report without --day.
    EXPECT_EQ(Ecr("report --day 2001-13-03").exitCode, 2);
    EXPECT_EQ(Ecr("report").exitCode, 2);
}
