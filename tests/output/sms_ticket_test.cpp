/*
 * Checks SendSmsTicket against a loopback listener that plays the SMS gateway. The fixture points
 * TERMBRIDGE_SMS_GATEWAY at the listener. ServeHttpOnce answers one request and hands back its
 * request line, and each test compares that line, the return code and the log text. The caller's
 * text comes back with spaces turned into '+', while the request percent-encodes the fields and
 * the log shows the password only as "(set)". A TLS gateway that is not there, no listener at all,
 * and an over-long URL each return -1.
 */
#include "output/sms_ticket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <utility>
#include <vector>

#include "config/host_config.h"
#include "config/log.h"
#include "support/free_port.h"
#include "support/loopback_tcp.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

class SmsTicketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OpenLogAtLevel(1), 0);
        // The port only means something once the listener is bound, so a failed bind ends the test
        // before the gateway address is built.
        ASSERT_TRUE(gateway_.listening());
        gatewayHost_ = "127.0.0.1:" + std::to_string(gateway_.port());
        // The variable wins over the machine setting and the built-in default (see the last test),
        // so every SendSmsTicket here reaches this listener.
        SetEnvironment("TERMBRIDGE_SMS_GATEWAY", gatewayHost_);
    }
    // Unset so that later tests in the process fall back to the machine setting or the default
    // gateway.
    void TearDown() override { UnsetEnvironment("TERMBRIDGE_SMS_GATEWAY"); }

    TempDataDir dir_;
    LoopbackListener gateway_;
    std::string gatewayHost_;
};

// The query's NAME=value fields as a web server reads them: "+" is a space, %XX a byte.
std::vector<std::pair<std::string, std::string>> QueryFields(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // The condition is <= rather than < so that a query ending in '&', or an empty query, still
    // yields one last, empty field.
    while (start <= query.size()) {
        // With no further '&', find returns npos and min clamps the end to the query's length, so
        // the last field runs to the end.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string field = query.substr(start, end - start);
        const std::size_t equals = field.find('=');
        std::string value;
        for (std::size_t i = equals + 1; i < field.size(); ++i) {
            if (field[i] == '+') {
                value += ' ';
            } else if (field[i] == '%' && i + 2 < field.size()) {
                value += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += field[i];
            }
        }
        fields.emplace_back(field.substr(0, equals), value);
        // Steps past the '&'; after the last field start becomes size()+1 and the loop ends.
        start = end + 1;
    }
    return fields;
}

}  // namespace

// A message with spaces goes out as a single GET whose MSG field uses '+' for each space, and the
// same rewritten text is left in the caller's string.
TEST_F(SmsTicketTest, SpacesBecomePlusAndTheRequestIsOneGet) {
    auto requestLine = ServeHttpOnce(gateway_, "200 OK");
    std::string text = "TOTAL 10.00 EUR";
    EXPECT_EQ(SendSmsTicket("0612345678", text, "shop", "secret"), 0);
    EXPECT_EQ(text, "TOTAL+10.00+EUR") << "the caller's text is changed in place";
    EXPECT_EQ(requestLine.get(), "GET /sendsms.php?USER=shop&PASS=secret&TO=0612345678&MSG=TOTAL+10.00+EUR HTTP/1.1");

    const std::string log = dir_.LogText();
    EXPECT_NE(log.find("Sending SMS ticket to number 0612345678 \r\n"), std::string::npos);
    // The log repeats the whole URL with the gateway host, but the password is replaced by
    // "(set)"; log lines end in " \r\n".
    EXPECT_NE(log.find("Full http: http://" + gatewayHost_ +
                       "/sendsms.php?USER=shop&PASS=(set)&TO=0612345678&MSG=TOTAL+10.00+EUR \r\n"),
              std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("SMS ticket should have been sent \r\n"), std::string::npos);
}

// The status and body are not judged: 200, 204, 404 and 500 each return 0 and log the sent line,
// so four lines are counted after the loop.
TEST_F(SmsTicketTest, AnyAnswerOfTheGatewayCountsAsSent) {
    const struct {
        const char* status;
        const char* body;
    } answers[] = {{"200 OK", "accepted"}, {"204 No Content", ""}, {"404 Not Found", "no such page"},
                   {"500 Internal Server Error", "broken"}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.status);
        // Each pass arms the listener for exactly one connection before the call.
        auto requestLine = ServeHttpOnce(gateway_, answer.status, answer.body);
        std::string text = "hello";
        EXPECT_EQ(SendSmsTicket("1", text, "u", "p"), 0);
        EXPECT_EQ(requestLine.get(), "GET /sendsms.php?USER=u&PASS=p&TO=1&MSG=hello HTTP/1.1");
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "SMS ticket should have been sent"), 4);
}

// Fields holding '&', '%', '#', '+', '=' and spaces must decode back to what was passed, so the
// request has to percent-encode them. Only the caller's text is changed, and only its spaces.
TEST_F(SmsTicketTest, EveryFieldArrivesIntactAndThePasswordStaysOutOfTheLog) {
    const std::string text = "A&B 50% #1 +2 caf\xC3\xA9 x=y";
    const std::string password = "p&ss#w%rd+ \xE9";
    const std::string user = "shop&co";
    const std::string number = "+33 612";
    auto requestLine = ServeHttpOnce(gateway_, "200 OK");
    std::string sent = text;
    EXPECT_EQ(SendSmsTicket(number, sent, user, password), 0);
    EXPECT_EQ(sent, "A&B+50%+#1++2+caf\xC3\xA9+x=y") << "the caller's text still has its spaces as +";

    // What a gateway reads out of the query: each field as it was given.
    const std::string line = requestLine.get();
    const std::string prefix = "GET /sendsms.php?";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    const std::string query = line.substr(prefix.size(), line.rfind(" HTTP/1.1") - prefix.size());
    EXPECT_EQ(QueryFields(query), (std::vector<std::pair<std::string, std::string>>{
                                      {"USER", user}, {"PASS", password}, {"TO", number}, {"MSG", text}}));
    // None of these raw characters may appear in the query, which shows they were encoded rather
    // than passed through.
    EXPECT_EQ(query.find_first_of("# \x80\xC3\xE9"), std::string::npos) << query;

    const std::string log = dir_.LogText();
    EXPECT_NE(log.find("&PASS=(set)&TO=%2B33%20612&MSG=A%26B+50%25+%231+%2B2+caf%C3%A9+x%3Dy"), std::string::npos);
    // Neither the raw nor the percent-encoded pieces of the password may reach the log.
    for (const char* secret : {"p&ss", "p%26ss", "w%rd", "w%25rd"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(SmsTicketTest, AnHttpsGatewayIsAskedOverTls) {
    SetEnvironment("TERMBRIDGE_SMS_GATEWAY", ("https://" + gatewayHost_));
    // Each connection is closed after its first byte; a client may try again with another
    // handshake (WinINet does), and that attempt must end the same way, not wait for ever.
    auto firstByte = std::async(std::launch::async, [this] {
        // -1 means no connection has been seen; -2 marks a first connection that closed before
        // sending a byte.
        int first = -1;
        for (;;) {
            // Accept blocks until a client connects or Wake is called; an invalid socket ends the
            // loop so the future can finish.
            const ScopedSocket peer = gateway_.Accept();
            if (!peer.valid()) break;
            unsigned char byte = 0;
            const bool got = ReceiveOnce(peer.get(), &byte, 1) == 1;
            // Only the first connection's byte is kept; any retries are read and ignored.
            if (first == -1) first = got ? int{byte} : -2;
        }
        return first;
    });
    std::string text = "hello";
    EXPECT_EQ(SendSmsTicket("1", text, "u", "p"), -1) << "our gateway speaks no TLS";
    // Unblocks the accept loop after the client has given up; without it firstByte.get() would
    // never return.
    gateway_.Wake();
    EXPECT_EQ(firstByte.get(), 0x16) << "a TLS handshake record, not a plain GET";
    EXPECT_NE(dir_.LogText().find("Full http: https://" + gatewayHost_ + "/sendsms.php?USER=u&PASS=(set)&TO=1&MSG=hello"),
              std::string::npos);
}

// With the listener closed and the variable naming an unused port, the connection fails: -1, the
// OpenURL error line and no sent line.
TEST_F(SmsTicketTest, NoGatewayMeansMinusOneAndTheErrorLine) {
    gateway_.Close();
    const std::string nobody = "127.0.0.1:" + std::to_string(FreeTcpPort());
    SetEnvironment("TERMBRIDGE_SMS_GATEWAY", nobody);
    std::string text = "hello";
    EXPECT_EQ(SendSmsTicket("1", text, "u", "p"), -1);
    EXPECT_NE(dir_.LogText().find("Error: OpenURL doesn't work \r\n"), std::string::npos);
    EXPECT_EQ(dir_.LogText().find("should have been sent"), std::string::npos);
}

TEST_F(SmsTicketTest, UrlOfMoreThan4095CharactersIsRefusedWithoutARequest) {
    const std::string prefix = "http://" + gatewayHost_ + "/sendsms.php?USER=u&PASS=p&TO=1&MSG=";
    // room is the longest MSG that keeps the URL plus its terminating byte within
    // kSmsUrlBufferSize. One more character makes the URL kSmsUrlBufferSize characters long, which
    // the expected log line gives as 4096.
    const std::size_t room = kSmsUrlBufferSize - 1 - prefix.size();

    std::string tooLong(room + 1, 'x');
    EXPECT_EQ(SendSmsTicket("1", tooLong, "u", "p"), -1);
    // A zero timeout only polls: no connection may be pending after the refusal.
    EXPECT_FALSE(gateway_.Accept(std::chrono::milliseconds(0)).valid()) << "nothing may be sent";
    EXPECT_NE(dir_.LogText().find("Error: SMS request of 4096 characters is too long, not sent"), std::string::npos);
    EXPECT_EQ(dir_.LogText().find("Full http:"), std::string::npos);

    // The same listener then takes the URL one character shorter, which must go out unchanged.
    auto requestLine = ServeHttpOnce(gateway_, "200 OK");
    std::string justFits(room, 'y');
    EXPECT_EQ(SendSmsTicket("1", justFits, "u", "p"), 0);
    EXPECT_EQ(requestLine.get(), "GET /sendsms.php?USER=u&PASS=p&TO=1&MSG=" + justFits + " HTTP/1.1");
}

// The gateway comes from the environment variable first, then the SMS_GATEWAY machine setting,
// then kDefaultSmsGateway.
TEST(SmsGatewayTest, BuildDefaultUnlessTheEnvironmentOrTheMachineSettingsNameAnother) {
    TempDataDir dir;
    UnsetEnvironment("TERMBRIDGE_SMS_GATEWAY");
    EXPECT_EQ(SmsGatewayHost(), kDefaultSmsGateway);
    SetMachineSetting("SMS_GATEWAY", "https://sms.test");
    EXPECT_EQ(SmsGatewayHost(), "https://sms.test");
    SetEnvironment("TERMBRIDGE_SMS_GATEWAY", "gateway.test:8081");
    EXPECT_EQ(SmsGatewayHost(), "gateway.test:8081");
    // There is no fixture here, so the test clears the variable itself.
    UnsetEnvironment("TERMBRIDGE_SMS_GATEWAY");
}
