// Prints through a real CUPS server: a private cupsd with a raw queue whose device is a
// loopback listener playing the printer.

#include <gtest/gtest.h>

#include <future>

#include "config/config_file.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "output/output_state.h"
#include "output/ticket_print.h"
#include "output/windows_print.h"
#include "support/test_env.h"
#include "support/loopback_tcp.h"
#include "private_cups.h"
#include "record_builder.h"

namespace {

// The text pdftotext finds in a PDF.
std::string PdfText(const std::string& document, const std::string& scratchDir) {
    // Writes the received bytes into the scratch directory and runs pdftotext on them; a failed
    // command yields an empty string, so the text checks that follow fail and print that empty
    // text.
    const std::string path = scratchDir + "/received.pdf";
    WriteWholeFile(path, document);
    const std::string command = "pdftotext -layout " + path + " " + path + ".txt";
    if (std::system(command.c_str()) != 0) return "";
    return ReadWholeFile(path + ".txt");
}

}  // namespace

TEST(CupsPrintTest, TicketArrivesAtTheDefaultQueueAsOneNamedJob) {
    // Unavailable returns the reason the private server cannot run, and an empty string when it
    // can, so the test skips rather than fails on machines without CUPS.
    const std::string why = PrivateCupsServer::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;

    TempDataDir dir;
    HostConfig config{};
    config.loggingLevel = 2;
    // The WindowsDefault kind sends PrintTicket to the server's default queue, which
    // AddDefaultSocketQueue makes "tickets" with the loopback listener as its device.
    config.printerType = static_cast<std::int32_t>(PrinterKind::WindowsDefault);
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    ASSERT_EQ(OpenLog(), 0);

    PrivateCupsServer cups;
    // On a failed start the private server's error log is printed to show why cupsd did not come
    // up.
    ASSERT_TRUE(cups.Start()) << ReadWholeFile(cups.directory() + "/log/error_log");
    LoopbackListener printer;
    ASSERT_TRUE(cups.AddDefaultSocketQueue("tickets", printer.port()));

    // The printer side: take the job's bytes while the host prints.
    auto received = std::async(std::launch::async, [&printer] {
        ScopedSocket connection = printer.Accept(std::chrono::seconds(60));
        return connection.valid() ? ReadUntilClosed(connection.get(), std::chrono::seconds(60)) : std::string();
    });

    const Records ticket = Join({TextRecord("CORVANTA TEST SHOP"), SizeRecord(2, 2), TextRecord("TOTAL 10.00 EUR"),
                                 SizeRecord(1, 1), TextRecord("Thank you\\nGoodbye")});
    ASSERT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0) << dir.LogText();

    const std::string document = received.get();
    // rfind at position 0 only matches at the start, so this checks that the document begins with
    // the PDF signature.
    ASSERT_EQ(document.rfind("%PDF-", 0), 0u) << "a raw queue passes the PDF on unchanged";
    const std::string text = PdfText(document, dir.path());
    EXPECT_NE(text.find("CORVANTA TEST SHOP"), std::string::npos) << text;
    EXPECT_NE(text.find("TOTAL 10.00 EUR"), std::string::npos) << text;
    EXPECT_NE(text.find("Thank you"), std::string::npos) << text;
    EXPECT_NE(text.find("Goodbye"), std::string::npos) << text;

    // cupsd writes its page log after the job leaves the queue, so the job name is polled for up
    // to 30 seconds instead of read once.
    EXPECT_TRUE(WaitFor([&] { return cups.PageLog().find("Corvanta(c) printout") != std::string::npos; },
                        std::chrono::seconds(30)))
        << cups.PageLog();
    EXPECT_EQ(dir.LogText().find("Error"), std::string::npos) << dir.LogText();
}

// The server starts with no queue at all, so BeginWindowsPrint finds no default printer, returns
// -1 and logs the message checked below.
TEST(CupsPrintTest, ServerWithoutDefaultQueueMeansNoDefaultPrinter) {
    const std::string why = PrivateCupsServer::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;

    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);

    PrivateCupsServer cups;
    ASSERT_TRUE(cups.Start());
    WindowsPrintJob job;
    EXPECT_EQ(BeginWindowsPrint(Output(), job), -1);
    EXPECT_NE(dir.LogText().find("Error during printing - no default printer installed \r\n"), std::string::npos);
}
