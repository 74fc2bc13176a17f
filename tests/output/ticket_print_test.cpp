/*
 * Checks PrintTicket, which walks a ticket's records, draws its text lines through the print
 * device and keeps the bytes as the last ticket. The fixture writes a configuration with the
 * default Windows printer, opens the log and routes printing to a RecordingPrintDevice, so tests
 * compare lines as (y, text, size in tenths of a point). The expected numbers set the layout: the
 * first line is at y 100; the normal font is 80 and moves 80; the big font is 140 and moves 140.
 * Other tests cover printer kinds, the 16000-byte store limit, cut-short records and threads.
 */
#include "output/ticket_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/config_file.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "support/print_device_hook.h"
#include "support/test_env.h"
#include "record_builder.h"

namespace {

// One drawn line cut down to what the tests compare; x and the font face are left out.
struct Drawn {
    int y;
    std::string text;
    int tenths;
};

bool operator==(const Drawn& a, const Drawn& b) {
    return a.y == b.y && a.text == b.text && a.tenths == b.tenths;
}
// Lets gtest show a failing Drawn as (y, "text", size).
void PrintTo(const Drawn& d, std::ostream* out) { *out << "(" << d.y << ", \"" << d.text << "\", " << d.tenths << ")"; }

class TicketPrintTest : public ::testing::Test {
protected:
    // The program kind goes to the data directory and the document-start answer to the recording
    // device. Subclasses use this to run the same checks as a desktop program or with no default
    // printer.
    explicit TicketPrintTest(ProgramKind kind = ProgramKind::Service,
                             DocumentStart start = DocumentStart::Started)
        : dir_(kind), device_(start) {}

    void SetUp() override {
        Configure(PrinterKind::WindowsDefault);
        ASSERT_EQ(OpenLog(), 0);
        // From here on every print call reaches device_; TearDown removes it so the device is not
        // reached after the fixture is gone.
        SetPrintDeviceForTests(&device_);
    }
    void TearDown() override { SetPrintDeviceForTests(nullptr); }

    // Writes the configuration file that printing reads again.
    static void Configure(PrinterKind kind) {
        // Zero-initialised, so only the logging level and printer type are set.
        HostConfig config{};
        config.loggingLevel = 1;
        config.printerType = static_cast<std::int32_t>(kind);
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
    }

    std::vector<Drawn> Drawings() const {
        std::vector<Drawn> drawn;
        for (const auto& d : device_.draws) drawn.push_back({d.y, d.text, d.font.tenthsOfPoint});
        return drawn;
    }

    TempDataDir dir_;
    RecordingPrintDevice device_;
};

}  // namespace

// HELLO is drawn at 100 in the 80 font, which moves the next line to 180. SizeRecord(2, 1) then
// selects the 140 font, X adds half of 140, so NEXT lands at 250.
TEST_F(TicketPrintTest, HelloTicketPrintsHelloThenSelectsTheBigFont) {
    // The X is a one-character line: no ink, half a big line of gap before the next line.
    const Records ticket = Join({TextRecord("HELLO"), SizeRecord(2, 1), TextRecord("X"), TextRecord("NEXT")});
    EXPECT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(Drawings(), (std::vector<Drawn>{{100, "HELLO", 80}, {180 + 70, "NEXT", 140}}));
    EXPECT_EQ(device_.documentNames, std::vector<std::string>{"Corvanta(c) printout"});
    EXPECT_EQ(device_.endedDocuments, 1);

    const std::string log = dir_.LogText();
    const auto normal = log.find("Setting SIZE NORMAL");
    const auto big = log.find("Setting SIZE BIG");
    ASSERT_NE(normal, std::string::npos);
    ASSERT_NE(big, std::string::npos);
    // The normal size is set when the job starts, before the size record selects big.
    EXPECT_LT(normal, big) << "every job starts with the normal font";
}

// SizeRecord(1, 2) also selects the big font, so "big" sits at 100 and "normal" at 100 + 140 =
// 240, back in the 80 font.
TEST_F(TicketPrintTest, SizeRecordsSwitchTheFontBackAndForth) {
    const Records ticket = Join({SizeRecord(1, 2), TextRecord("big"), SizeRecord(1, 1), TextRecord("normal")});
    ASSERT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(Drawings(), (std::vector<Drawn>{{100, "big", 140}, {240, "normal", 80}}));
}

// The record with unknown tag 9 is skipped without moving the line, so "after" follows "before" at
// 180.
TEST_F(TicketPrintTest, UnknownTagIsLoggedAndTheRestPrints) {
    const Records ticket = Join({TextRecord("before"), Record(9, "??"), TextRecord("after")});
    ASSERT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(Drawings(), (std::vector<Drawn>{{100, "before", 80}, {180, "after", 80}}));
    EXPECT_EQ(CountOf(dir_.LogText(), "Warning: Unrecognized tag from the copy file \r\n"), 1);
}

TEST_F(TicketPrintTest, LastTicketHoldsTheExactRecordBytes) {
    // A tag 4 record holding a zero byte and a 0xFF byte: the stored copy must keep them byte for
    // byte and not stop at the zero.
    const Records first = Join({TextRecord("one"), Record(4, std::string("\0\xFF", 2))});
    const Records second = TextRecord("two");
    ASSERT_EQ(PrintTicket(Output(), first.data(), first.size()), 0);
    EXPECT_EQ(GetLastTicket(Output()), first);
    ASSERT_EQ(PrintTicket(Output(), second.data(), second.size()), 0);
    EXPECT_EQ(GetLastTicket(Output()), second) << "each ticket replaces the last one whole";
}

TEST_F(TicketPrintTest, EmptyTicketIsStoredAndPrintsAnEmptyPage) {
    // A null pointer with size 0 is accepted. The empty ticket is stored, and one document is
    // still begun and ended with nothing drawn.
    ASSERT_EQ(PrintTicket(Output(), nullptr, 0), 0);
    EXPECT_TRUE(GetLastTicket(Output()).empty());
    EXPECT_EQ(device_.documentNames.size(), 1u);
    EXPECT_EQ(device_.endedDocuments, 1);
    EXPECT_TRUE(device_.draws.empty());
}

TEST_F(TicketPrintTest, StoreIsLimitedTo16000Bytes) {
    Records ticket;
    // Each 98-character text record takes 100 bytes, so the loop stops at 162 records (16200
    // bytes). Only the first 16000 bytes, exactly 160 records, are stored and printed.
    while (ticket.size() < 16100) {
        const Records line = TextRecord(std::string(98, 'r'));
        ticket.insert(ticket.end(), line.begin(), line.end());
    }
    ASSERT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(GetLastTicket(Output()), Records(ticket.begin(), ticket.begin() + 16000));
    EXPECT_EQ(device_.draws.size(), 160u) << "the walk covers the stored bytes";
}

TEST_F(TicketPrintTest, RecordCutShortIsDroppedAndLogged) {
    // "whole" takes 7 bytes. The next record has tag 1 and claims 50 bytes, but only 3 follow, so
    // it is reported at byte 7 and not drawn. The stored ticket still keeps every byte.
    const Records ticket = Join({TextRecord("whole"), Records{1, 50, 'c', 'u', 't'}});
    ASSERT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(Drawings(), (std::vector<Drawn>{{100, "whole", 80}}));
    EXPECT_EQ(GetLastTicket(Output()), ticket);
    EXPECT_NE(dir_.LogText().find("Warning: ticket record cut short at byte 7, dropped"), std::string::npos);
}

TEST_F(TicketPrintTest, PrintingLeavesTheSharedConfigurationAsTheFileHasIt) {
    // With Ethernet configured, tickets still go to the default printer. Afterwards the shared
    // configuration must still say Ethernet and not the kind used for printing.
    Configure(PrinterKind::Ethernet);
    const Records ticket = TextRecord("x");
    ASSERT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(device_.documentNames.size(), 1u) << "tickets go to the default printer all the same";
    EXPECT_EQ(GetHostConfig().printerType, static_cast<std::int32_t>(PrinterKind::Ethernet));

    // A writer that runs before the next read stores the configured printer, not the default.
    ASSERT_EQ(WriteConfiguration(), 0);
    ASSERT_EQ(ReadConfiguration(), 0);
    EXPECT_EQ(GetHostConfig().printerType, static_cast<std::int32_t>(PrinterKind::Ethernet));
}

TEST_F(TicketPrintTest, ServiceWithExternalEcrPrinterOnlyKeepsTheTicket) {
    // In a service, the external ECR kind stops before any document is begun. PrintTicket still
    // returns 0 and keeps the ticket.
    Configure(PrinterKind::ExternalEcr);
    const Records ticket = Join({TextRecord("for the register"), SizeRecord(2, 2)});
    EXPECT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_TRUE(device_.documentNames.empty()) << "nothing is printed";
    EXPECT_EQ(GetLastTicket(Output()), ticket);
    EXPECT_NE(dir_.LogText().find("Printer type = external ECR printer, no printing currently, just backuping the "
                                  "ticket. \r\n"),
              std::string::npos);
}

// A reader copies the last ticket while the writer swaps a 100-byte and a 9000-byte ticket. A copy
// that is neither of them, nor empty as before the first store, would mix both, so torn must stay
// 0.
TEST_F(TicketPrintTest, ReadersNeverSeeHalfAReplacedTicket) {
    const Records small(100, 0xAA);
    const Records large(9000, 0xBB);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const Records copy = GetLastTicket(Output());
            const bool whole = copy.empty() || copy == small || copy == large;
            if (!whole) torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        const Records& ticket = i % 2 == 0 ? small : large;
        StoreLastTicket(Output(), ticket.data(), ticket.size());
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {

// A print system that hangs: a draw of a text named as a gate waits until the gate opens.
// Each thread's job is recorded apart.
class BlockingPrintDevice : public PrintDevice {
public:
    // What one thread's print job produced.
    struct Job {
        std::vector<Drawn> draws;
        int ended = 0;
    };

    // The gates start closed; a draw of one of these texts blocks until Open or OpenAll removes
    // it.
    explicit BlockingPrintDevice(std::set<std::string> gates) : closed_(std::move(gates)) {}

    DocumentStart BeginDocument(const std::string& /*name*/) override {
        std::lock_guard<std::mutex> guard(lock_);
        // operator[] creates the thread's entry, so a job that begins but draws nothing is still
        // recorded.
        jobs_[std::this_thread::get_id()];
        return DocumentStart::Started;
    }
    void DrawText(int /*x*/, int y, const std::string& text, const PrintFont& font) override {
        std::unique_lock<std::mutex> lock(lock_);
        // The draw is recorded before blocking, so a held job already shows its line.
        jobs_[std::this_thread::get_id()].draws.push_back({y, text, font.tenthsOfPoint});
        waitingAt_.insert(text);
        // wait releases the lock while blocked, which lets other threads draw and the test call
        // Open; the predicate also covers spurious wake-ups.
        changed_.wait(lock, [&] { return closed_.count(text) == 0; });
        waitingAt_.erase(text);
    }
    void EndDocument() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++jobs_[std::this_thread::get_id()].ended;
    }

    bool IsWaitingAt(const std::string& gate) {
        std::lock_guard<std::mutex> guard(lock_);
        return waitingAt_.count(gate) != 0;
    }
    void Open(const std::string& gate) {
        std::lock_guard<std::mutex> guard(lock_);
        closed_.erase(gate);
        // notify_all because threads may wait on different gates, and each rechecks its own.
        changed_.notify_all();
    }
    void OpenAll() {
        std::lock_guard<std::mutex> guard(lock_);
        closed_.clear();
        changed_.notify_all();
    }
    Job JobOf(std::thread::id thread) {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy taken under the lock; an unknown thread gets an empty Job.
        return jobs_[thread];
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    // closed_ holds the gates still shut; waitingAt_ holds the texts a thread is blocked on right
    // now.
    std::set<std::string> closed_;
    std::set<std::string> waitingAt_;
    std::map<std::thread::id, Job> jobs_;
};

}  // namespace

// A serial thread given up on while the print system hangs, and the one that replaced it,
// each print their own job: the first one waking up later touches nothing of the second.
TEST_F(TicketPrintTest, JobLeftBlockedInThePrintSystemLeavesTheNextJobAlone) {
    BlockingPrintDevice device({"hold first", "hold second"});
    SetPrintDeviceForTests(&device);
    const Records first = Join({TextRecord("hold first"), SizeRecord(2, 2), TextRecord("first after")});
    const Records second = Join({TextRecord("second one"), TextRecord("hold second"), TextRecord("second after")});
    std::atomic<int> firstResult{1};
    std::atomic<int> secondResult{1};

    // The first job blocks on its first line, before its size record.
    std::thread abandoned([&] { firstResult = PrintTicket(Output(), first.data(), first.size()); });
    const std::thread::id firstThread = abandoned.get_id();
    const bool firstHeld = WaitFor([&] { return device.IsWaitingAt("hold first"); });
    // The second job starts only once the first is held, and it blocks on its own second line.
    std::thread successor([&] { secondResult = PrintTicket(Output(), second.data(), second.size()); });
    const std::thread::id secondThread = successor.get_id();
    const bool secondHeld = WaitFor([&] { return device.IsWaitingAt("hold second"); });
    // The abandoned thread wakes up and finishes while its successor is in the middle of its job.
    device.Open("hold first");
    abandoned.join();
    device.OpenAll();
    successor.join();

    // The asserts come after both joins. A failing ASSERT returns from the test, and destroying a
    // joinable std::thread calls std::terminate.
    ASSERT_TRUE(firstHeld);
    ASSERT_TRUE(secondHeld);
    EXPECT_EQ(firstResult.load(), 0);
    EXPECT_EQ(secondResult.load(), 0);
    const BlockingPrintDevice::Job firstJob = device.JobOf(firstThread);
    const BlockingPrintDevice::Job secondJob = device.JobOf(secondThread);
    // The first job's size record affects only its own next line, drawn 80 lower in 140. The
    // second job's lines all stay at size 80 with normal spacing.
    EXPECT_EQ(firstJob.draws, (std::vector<Drawn>{{100, "hold first", 80}, {180, "first after", 140}}));
    EXPECT_EQ(firstJob.ended, 1);
    EXPECT_EQ(secondJob.draws,
              (std::vector<Drawn>{{100, "second one", 80}, {180, "hold second", 80}, {260, "second after", 80}}));
    EXPECT_EQ(secondJob.ended, 1);
}

namespace {

class DesktopTicketPrintTest : public TicketPrintTest {
protected:
    // The same fixture run as the desktop program.
    DesktopTicketPrintTest() : TicketPrintTest(ProgramKind::Desktop) {}
};

class NoPrinterTicketPrintTest : public TicketPrintTest {
protected:
    // The recording device answers BeginDocument with NoDefaultPrinter.
    NoPrinterTicketPrintTest() : TicketPrintTest(ProgramKind::Service, DocumentStart::NoDefaultPrinter) {}
};

}  // namespace

TEST_F(DesktopTicketPrintTest, ExternalEcrKindIsUnknownAndTheTicketPrints) {
    // In the desktop program the external ECR kind gets no special handling, so the ticket prints
    // normally.
    Configure(PrinterKind::ExternalEcr);
    const Records ticket = TextRecord("printed");
    EXPECT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), 0);
    EXPECT_EQ(Drawings(), (std::vector<Drawn>{{100, "printed", 80}}));
}

TEST_F(NoPrinterTicketPrintTest, TicketIsStoredEvenWhenNothingCanPrint) {
    const Records ticket = TextRecord("kept");
    // A failed document start makes PrintTicket return -1, yet the ticket is still stored.
    // EndDocument is not called for a document that never started.
    EXPECT_EQ(PrintTicket(Output(), ticket.data(), ticket.size()), -1);
    EXPECT_EQ(GetLastTicket(Output()), ticket);
    EXPECT_TRUE(device_.draws.empty());
    EXPECT_EQ(device_.endedDocuments, 0);
}
