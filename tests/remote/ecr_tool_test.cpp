// termbridge-ecr run as a person would, against the real server.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "config/config_file.h"
#include "config/host_config.h"
#include "link/link_state.h"
#include "output/last_ticket.h"
#include "rc_server_fixture.h"
#include "requests/transaction.h"

namespace {

struct ToolRun {
    int exitCode;
    std::string out;
};

class EcrTool : public RcServerTest {
protected:
    ToolRun Ecr(const std::string& arguments, bool withStderr = false) const {
        const std::string command = std::string(TB_ECR_TOOL) + " --port " + std::to_string(port_) + " " +
                                    arguments + (withStderr ? " 2>&1" : " 2>/dev/null");
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ToolRun run{-1, ""};
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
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
    EXPECT_EQ(json.out, "{\"command\":\"hello\",\"server\":\"OK SERVER Termbridge RC+ ver v1.21 RUNNING\"}\n");
}

TEST_F(EcrTool, SaleWaitsForThePinpadThenShowsAndWritesTheTicket) {
    // The pinpad's side: take the transaction, answer with a result and a ticket.
    std::thread pinpad([] {
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_TRUE(WaitFor([&] { return TakePendingTransaction(type, amount, reference) == 0; }));
        EXPECT_EQ(type, 0x8810);
        EXPECT_EQ(amount, 1250);
        EXPECT_EQ(reference, "R-9");
        const std::uint8_t ticket[] = {1, 9, 'T', 'O', 'T', 'A', 'L', ' ', '1', '2', '5'};
        StoreLastTicket(ticket, sizeof ticket);
        const TransactionBlock result = MakeTransactionBlock(type, amount, reference);
        StoreTransactionResult(result.data());
    });
    const std::string textFile = dir_.File("ticket.txt");
    const ToolRun run = Ecr("--json sale Sale 1250 R-9 --gsm 5550100 --interval 20 --wait 20 --ticket-text " + textFile);
    pinpad.join();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\"accepted\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"finished\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"result\":\"313339393300"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("TOTAL 125"), std::string::npos) << run.out;
    EXPECT_NE(ReadWholeFile(textFile).find("TOTAL 125"), std::string::npos);
}

TEST_F(EcrTool, ExitCodesTellWhatWentWrong) {
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"no pinpad takes the sale", "sale 8810 100 --wait 1 --interval 50", 4},
        {"a sale that replaces the pending one waits too", "sale Refund 5 --wait 1 --interval 50", 4},
        {"unknown type", "sale Bogus 100", 1},
        {"amount with a point", "sale Sale 12.50", 1},
        {"configuration file missing", "config get", 2},
        {"start while the link runs", "start-link", 2},
    };
    Link().SerialPortInitialized.store(1);
    for (const auto& c : cases) {
        EXPECT_EQ(Ecr(c.arguments).exitCode, c.exitCode) << c.name;
    }
    Link().SerialPortInitialized.store(0);
    const ToolRun refused = Ecr("--port 1 hello");
    EXPECT_EQ(refused.exitCode, 3);
}

TEST_F(EcrTool, ConfigSetChangesOnlyTheNamedKeys) {
    WriteConfigFile(2);
    const ToolRun set = Ecr("config set COM_PORT=5 D2XX_NAME=Pinpad-A");
    EXPECT_EQ(set.exitCode, 0) << set.out;
    EXPECT_NE(set.out.find("COM_PORT=5"), std::string::npos);
    EXPECT_NE(set.out.find("LOGGING_LEVEL=2"), std::string::npos);
    const std::string file = ReadWholeFile(dir_.File(Program().configFileName));
    EXPECT_NE(file.find("COM_PORT = \"5\""), std::string::npos);
    EXPECT_NE(file.find("D2XX_NAME = \"Pinpad-A\""), std::string::npos);

    for (const char* bad : {"config set NO_SUCH_KEY=1", "config set COM_PORT=x", "config set LOGGING_LEVEL=300"}) {
        EXPECT_EQ(Ecr(bad).exitCode, 1) << bad;
    }
    EXPECT_NE(Ecr("config get").out.find("COM_PORT=5"), std::string::npos);
}

// The pinpad sends the ticket after the result; a sale must not show the ticket before it.
TEST_F(EcrTool, SaleShowsTheTicketThatFollowsTheResult) {
    const std::uint8_t oldTicket[] = {1, 3, 'O', 'L', 'D'};
    StoreLastTicket(oldTicket, sizeof oldTicket);
    std::thread pinpad([this] {
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        ASSERT_TRUE(WaitFor([&] { return TakePendingTransaction(type, amount, reference) == 0; }));
        StoreTransactionResult(MakeTransactionBlock(type, amount, reference).data());
        // Once before the sale, once after the result: the tool has seen the old ticket again.
        ASSERT_TRUE(WaitForLog("MESSAGE_GET_LAST_TICKET MESSAGE RECEIVED", 2));
        const std::uint8_t ticket[] = {1, 3, 'N', 'E', 'W'};
        StoreLastTicket(ticket, sizeof ticket);
    });
    const ToolRun run = Ecr("sale Sale 500 R-2 --interval 20 --wait 20");
    pinpad.join();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("NEW"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("OLD"), std::string::npos) << run.out;
}

TEST_F(EcrTool, JsonCarriesTypedValuesUnderDocumentedNames) {
    WriteConfigFile(2);
    const ToolRun config = Ecr("--json config get");
    EXPECT_NE(config.out.find("\"configuration\":{\"PRINTER_IP\":\"\",\"PRINTER_PORT\":0,"), std::string::npos)
        << config.out;
    EXPECT_NE(config.out.find("\"LOGGING_LEVEL\":2,"), std::string::npos) << config.out;
    EXPECT_NE(config.out.find("\"PRINTER_TYPE\":0}"), std::string::npos) << config.out;

    const std::uint16_t codes[] = {0x8810, 0x8860};
    SetAllowedTransactions(codes, 2);
    EXPECT_NE(Ecr("--json allowed").out.find("\"count\":2,\"types\":[{\"code\":\"8810\",\"name\":\"Sale\"},"
                                              "{\"code\":\"8860\",\"name\":\"Refund\"}]"),
              std::string::npos);
    const std::string status = Ecr("--json status").out;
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
    const Case cases[] = {
        {"PRINTER_TYPE=99", true},  {"PRINTER_TYPE=4", false}, {"COM_PORT=-3", true},
        {"COM_PORT=12", false},     {"LOGGING_LEVEL=3", true}, {"PRINTER_WIDTH=2", true},
        {"PRINTER_PORT=70000", true},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ecr(std::string("config set ") + c.setting, true);
        EXPECT_EQ(run.exitCode, c.refused ? 1 : 0) << c.setting << ": " << run.out;
        if (c.refused) {
            EXPECT_NE(run.out.find(std::string("termbridge-ecr: ") + c.setting + " refused: "), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(GetHostConfig().printerType, 4) << "a refused setting sends nothing";
    EXPECT_EQ(GetHostConfig().comPort, 12);

    EXPECT_EQ(Ecr("config set --force PRINTER_TYPE=99 COM_PORT=-3").exitCode, 0);
    EXPECT_EQ(GetHostConfig().printerType, 99);
    EXPECT_EQ(GetHostConfig().comPort, -3);
    EXPECT_NE(ReadWholeFile(dir_.File(Program().configFileName)).find("PRINTER_TYPE = \"99\""), std::string::npos);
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
        {"pinpad talking", 1, true, 0, "Summary: pinpad link: talking, last frame 0 s ago; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link().SerialPortInitialized = c.serialPortInitialized;
        Link().lastFrameTime = 0;
        if (c.frameJustArrived) RecordFrameArrival();
        const ToolRun run = Ecr("status");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    }
    Link().SerialPortInitialized = 0;
}
