// The journal as the host uses it: what a restart brings back, a power cut in the middle of a
// record, the bound, a file we do not know, and a disk that is full.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "host/host.h"
#include "host/host_parts.h"
#include "journal/journal.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "requests/transaction.h"
#include "requests/transaction_recovery.h"
#include "support/journal_inspector.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

const std::uint8_t kTicket[] = {1, 5, 'T', 'O', 'T', 'A', 'L'};

// What a running host does for one sale, step by step, as the U, I and poll handlers do.
enum class Step { Started, Taken, Result, Ticket, Polled };

void RunSale(const std::string& reference, Step upTo, std::int32_t amount = 1250) {
    Requests().SetPendingTransaction(0x8810, amount, "5550100", reference, false);
    if (upTo == Step::Started) return;
    std::uint16_t type = 0;
    std::int32_t taken = 0;
    std::string ref;
    ASSERT_EQ(Requests().TakePendingTransaction(type, taken, ref), 0);
    if (upTo == Step::Taken) return;
    Requests().StoreTransactionResult(MakeTransactionBlock(type, taken, ref).data());
    if (upTo == Step::Result) return;
    Journal().Ticket(kTicket, sizeof kTicket);
    StoreLastTicket(Output(), kTicket, sizeof kTicket);
    if (upTo == Step::Ticket) return;
    TransactionBlock polled;
    ASSERT_TRUE(Requests().TakeTransactionResult(polled));
}

// A host started after the previous one ended, as the programs start it.
class Restarted {
public:
    Restarted() {
        OpenLogAtLevel(1);
        SteppedJournalClock::Install(Journal());
        RecoverTransactions(Journal(), Requests(), Output());
    }

private:
    Host host_;
};

JournalTransactionState StateOf(const std::string& reference) {
    const JournalLookup lookup = Journal().LookUp(reference);
    EXPECT_TRUE(lookup.newest.has_value()) << reference;
    return lookup.newest ? lookup.newest->state : JournalTransactionState::Waiting;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenLogAtLevel(1);
        SteppedJournalClock::Install(Journal());
        RecoverTransactions(Journal(), Requests(), Output());
    }
    std::string JournalFile() const { return dir_.File(kJournalFileName); }
    // For a test whose restarts replace or move the file: the program before a restart is
    // gone, and on Windows its open file would keep them from doing so.
    static void EndFixtureProgram() {
        JournalState& previous = JournalInspector::State(Journal());
        std::lock_guard<std::mutex> guard(previous.lock);
        previous.file.Close();
    }

    TempDataDir dir_;
    SteppedJournalClock clock_;
};

}  // namespace

TEST_F(JournalTest, RestartBringsBackWhatEachStepOfASaleLeft) {
    struct Case {
        Step step;
        JournalTransactionState state;
        bool resultForThePoll;
        bool ticket;
    };
    const Case cases[] = {
        {Step::Started, JournalTransactionState::Expired, false, false},  // a restart loses the pending one
        {Step::Taken, JournalTransactionState::Taken, false, false},
        {Step::Result, JournalTransactionState::Result, true, false},
        {Step::Ticket, JournalTransactionState::Result, true, true},
        {Step::Polled, JournalTransactionState::Result, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string reference = "R-" + std::to_string(++n);
        {
            Restarted before;
            RunSale(reference, c.step);
        }
        Restarted after;
        SCOPED_TRACE(reference);
        EXPECT_EQ(StateOf(reference), c.state);
        TransactionBlock polled;
        EXPECT_EQ(Requests().TakeTransactionResult(polled), c.resultForThePoll);
        if (c.resultForThePoll) {
            EXPECT_EQ(polled, MakeTransactionBlock(0x8810, 1250, reference));
        }
        const std::vector<std::uint8_t> ticket = GetLastTicket(Output());
        EXPECT_EQ(!ticket.empty(), c.ticket || n > 4);
        EXPECT_TRUE(Journal().LookUp(reference).newest->delivered == (c.step == Step::Polled || c.resultForThePoll));
    }
}

TEST_F(JournalTest, APollDeliversAResultOnceAcrossRestartsAndRecoveryAlways) {
    {
        Restarted first;
        RunSale("R-ONCE", Step::Ticket);
    }
    {
        Restarted second;
        TransactionBlock polled;
        EXPECT_TRUE(Requests().TakeTransactionResult(polled));
    }
    for (int restart = 0; restart < 2; ++restart) {
        Restarted again;
        TransactionBlock polled;
        EXPECT_FALSE(Requests().TakeTransactionResult(polled)) << "restart " << restart;
        const JournalLookup lookup = Journal().LookUp("R-ONCE");
        ASSERT_TRUE(lookup.newest);
        EXPECT_TRUE(lookup.newest->delivered);
        EXPECT_EQ(lookup.newest->result.size(), kTransactionBlockSize);
        EXPECT_EQ(lookup.newest->ticket, std::vector<std::uint8_t>(std::begin(kTicket), std::end(kTicket)));
    }
}

TEST_F(JournalTest, AResultAfterTheRestartBelongsToTheTransactionThePinpadTook) {
    {
        Restarted first;
        RunSale("R-TAKEN", Step::Taken);
    }
    Restarted second;
    Requests().StoreTransactionResult(MakeTransactionBlock(0x8810, 1250, "R-TAKEN").data());
    Journal().Ticket(kTicket, sizeof kTicket);
    const JournalLookup lookup = Journal().LookUp("R-TAKEN");
    ASSERT_TRUE(lookup.newest);
    EXPECT_EQ(lookup.newest->state, JournalTransactionState::Result);
    EXPECT_FALSE(lookup.newest->ticket.empty());
}

TEST_F(JournalTest, SameReferenceTwiceGivesTheNewestAndTheCount) {
    RunSale("DUP", Step::Polled, 100);
    RunSale("DUP", Step::Started, 200);
    const JournalLookup lookup = Journal().LookUp("DUP");
    EXPECT_EQ(lookup.count, 2);
    ASSERT_TRUE(lookup.newest);
    EXPECT_EQ(lookup.newest->amount, 200);
    EXPECT_EQ(lookup.newest->state, JournalTransactionState::Waiting);
    EXPECT_FALSE(Journal().LookUp("NONE").newest);
}

TEST_F(JournalTest, WithdrawalAndAResultSupersedeTheWaitingOne) {
    RunSale("W-1", Step::Started);
    Requests().SetPendingTransaction(0x8810, 0, "", "W-1", false);  // the cash register's withdrawal
    EXPECT_EQ(StateOf("W-1"), JournalTransactionState::Superseded);
    EXPECT_EQ(Journal().LookUp("W-1").count, 1);

    RunSale("W-2", Step::Taken);
    RunSale("W-3", Step::Started);
    Requests().ClearPendingTransaction();  // the service's U drops what was queued meanwhile
    Requests().StoreTransactionResult(MakeTransactionBlock(0x8810, 1250, "W-2").data());
    EXPECT_EQ(StateOf("W-3"), JournalTransactionState::Superseded);
    EXPECT_EQ(StateOf("W-2"), JournalTransactionState::Result);
}

TEST_F(JournalTest, ATransactionNoPinpadTookInTimeExpires) {
    struct Case {
        const char* setting;  // TRANSACTION_EXPIRY, minutes; none when empty
        std::chrono::minutes passed;
        std::chrono::minutes wallStep;  // the wall clock set forward or back meanwhile
        bool expires;
    };
    using std::chrono::minutes;
    const Case cases[] = {
        {"", minutes(16), minutes(0), true},         {"0", minutes(16), minutes(0), false},
        {"30", minutes(16), minutes(0), false},      {"", minutes(0), minutes(16), false},
        {"", minutes(0), minutes(10 * 60), false},   {"", minutes(16), minutes(-60), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string reference = "OLD-" + std::to_string(++n);
        SCOPED_TRACE(reference);
        if (*c.setting == '\0') {
            RemoveMachineSetting("TRANSACTION_EXPIRY");
        } else {
            SetMachineSetting("TRANSACTION_EXPIRY", c.setting);
        }
        Restarted host;
        RunSale(reference, Step::Started);
        SteppedJournalClock::Pass(c.passed);
        SteppedJournalClock::StepWall(c.wallStep);
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string taken;
        EXPECT_EQ(Requests().TakePendingTransaction(type, amount, taken), c.expires ? -1 : 0)
            << "an expired sale never reaches the pinpad";
        EXPECT_EQ(StateOf(reference), c.expires ? JournalTransactionState::Expired : JournalTransactionState::Taken);
        EXPECT_EQ(dir_.LogText().find("Transaction " + reference + " expired: no pinpad took it within 15 minutes, dropped") !=
                      std::string::npos,
                  c.expires);
    }
    Restarted after;
    EXPECT_EQ(StateOf("OLD-1"), JournalTransactionState::Expired) << "the mark is on disk";
}

// A power cut in the middle of the last record: whatever was whole before it is kept, the cut
// record is dropped with a log line (the original kept beside), and the journal goes on after
// it. The record might have been the taken sale's result, so that sale's outcome is unknown.
TEST_F(JournalTest, TornTailAtEveryByteOfTheLastRecordIsDropped) {
    {
        Restarted writer;
        RunSale("KEEP", Step::Polled);
        RunSale("LAST", Step::Taken);
    }
    const std::string whole = ReadWholeFile(JournalFile());
    {
        Restarted writer;
        Requests().StoreTransactionResult(MakeTransactionBlock(0x8810, 1250, "LAST").data());
    }
    const std::string withResult = ReadWholeFile(JournalFile());
    ASSERT_GT(withResult.size(), whole.size());
    // The restart between them added nothing: the result record is the tail.
    for (std::size_t cut = whole.size(); cut <= withResult.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteWholeFile(JournalFile(), withResult.substr(0, cut));
        Restarted after;
        EXPECT_EQ(StateOf("KEEP"), JournalTransactionState::Result);
        EXPECT_TRUE(Journal().LookUp("KEEP").newest->delivered);
        const bool complete = cut == withResult.size();
        const bool torn = cut != whole.size() && !complete;
        EXPECT_EQ(StateOf("LAST"), complete ? JournalTransactionState::Result
                                   : torn   ? JournalTransactionState::Lost
                                            : JournalTransactionState::Taken);
        TransactionBlock polled;
        EXPECT_EQ(Requests().TakeTransactionResult(polled), complete);
        if (!complete) {
            EXPECT_EQ(std::filesystem::file_size(JournalFile()), whole.size()) << "the cut record is gone";
        }
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "has a torn or corrupt record"), static_cast<int>(withResult.size() - whole.size() - 1));
}

TEST_F(JournalTest, ACorruptByteInTheLastRecordCostsThatRecord) {
    {
        Restarted writer;
        RunSale("A", Step::Polled);
        RunSale("B", Step::Result);
    }
    std::string contents = ReadWholeFile(JournalFile());
    contents[contents.size() - 100] ^= 0x40;  // inside B's result block
    WriteWholeFile(JournalFile(), contents);
    Restarted after;
    EXPECT_EQ(StateOf("A"), JournalTransactionState::Result);
    EXPECT_EQ(StateOf("B"), JournalTransactionState::Lost);
    RunSale("C", Step::Polled);
    Restarted again;
    EXPECT_EQ(StateOf("C"), JournalTransactionState::Result) << "records after a dropped tail are read again";
}

TEST_F(JournalTest, TheFileKeepsTheLastTransactionsAndIsCompactedInPlace) {
    SetMachineSetting("JOURNAL_TRANSACTIONS", "10");
    EndFixtureProgram();
    std::uintmax_t largest = 0;
    {
        Restarted writer;
        for (int i = 1; i <= 50; ++i) RunSale("B-" + std::to_string(i), Step::Polled);
        EXPECT_TRUE(Journal().LookUp("B-1").newest) << "a day's sales stay, whatever their count";
        SteppedJournalClock::Pass(kRetryWindow + std::chrono::hours(1));
        for (int i = 51; i <= 60; ++i) {
            RunSale("B-" + std::to_string(i), Step::Polled);
            largest = std::max(largest, std::filesystem::file_size(JournalFile()));
        }
        EXPECT_FALSE(Journal().LookUp("B-50").newest) << "memory keeps the last 10 only";
        EXPECT_TRUE(Journal().LookUp("B-51").newest);
    }
    const std::uintmax_t perSale = std::filesystem::file_size(JournalFile()) / 10;
    EXPECT_LT(largest, perSale * 13) << "the file grows at most an eighth past the bound";
    Restarted after;
    EXPECT_FALSE(Journal().LookUp("B-50").newest);
    for (int i = 51; i <= 60; ++i) EXPECT_EQ(StateOf("B-" + std::to_string(i)), JournalTransactionState::Result);
    EXPECT_TRUE(IsForOwnerOnly(JournalFile()));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(JournalTest, AFileOfAnotherFormatIsMovedAsideUntouched) {
    const std::string newer = std::string("TBJOURNL\x03\0\0\0", 12) + "records of a later version";
    EndFixtureProgram();
    for (const std::string& foreign : {newer, std::string("not a journal at all")}) {
        WriteWholeFile(JournalFile(), foreign);
        {
            Restarted after;
            RunSale("NEW", Step::Polled);
        }
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().find(".unknown-") != std::string::npos) aside.push_back(entry.path().string());
        }
        ASSERT_FALSE(aside.empty());
        bool kept = false;
        for (const std::string& path : aside) kept = kept || ReadWholeFile(path) == foreign;
        EXPECT_TRUE(kept) << "the foreign file survives byte for byte";
        EXPECT_NE(ReadWholeFile(JournalFile()), foreign);
        Restarted again;
        EXPECT_EQ(StateOf("NEW"), JournalTransactionState::Result);
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "has an unknown format"), 2);
}

// A small file system of our own that runs full: the sale goes on from memory, the log says so
// loudly once, and the state is there for a status line.
TEST_F(JournalTest, AFullDiskDegradesTheJournalButNotTheSale) {
    const std::string mountPoint = dir_.File("small");
    std::filesystem::create_directory(mountPoint);
    const std::string refused = MountSmallFileSystem(mountPoint, 32 * 1024);
    if (!refused.empty()) GTEST_SKIP() << refused;
    struct Unmount {
        std::string path;
        ~Unmount() { UnmountFileSystem(path); }
    } unmount{mountPoint};
    std::filesystem::remove(JournalFile());
    // Only the journal is on the small file system; the log stays where it can tell.
    if (const std::string bound = BindFile(mountPoint + "/journal", JournalFile()); !bound.empty()) GTEST_SKIP() << bound;
    const Unmount unbind{JournalFile()};
    {
        Restarted host;
        EXPECT_EQ(Journal().Health(), "journal ok");
        // Fill the file system; the journal's own page still takes a few records.
        WriteWholeFile(mountPoint + "/filler", std::string(64 * 1024, 'x'));
        for (int i = 0; i < 20; ++i) {
            const std::string reference = "FULL-" + std::to_string(i);
            RunSale(reference, Step::Result);
            EXPECT_EQ(StateOf(reference), JournalTransactionState::Result);
            TransactionBlock polled;
            EXPECT_TRUE(Requests().TakeTransactionResult(polled)) << "the poll still gets the result from memory";
        }
        EXPECT_EQ(Journal().Health().rfind("journal degraded: ", 0), 0u) << Journal().Health();
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "JOURNAL DEGRADED"), 1) << "once, not per sale";
}

// "Unanswered" counts the time since the link came back on the steady clock: a wall clock set
// forward does not end a sale the pinpad is still working on, one set back does not keep a dead
// pinpad's sale waiting.
TEST_F(JournalTest, UnansweredCountsOnTheSteadyClockAlone) {
    using std::chrono::minutes;
    struct Case {
        const char* reference;
        minutes passed;    // after the link came back
        minutes wallStep;  // the wall clock set meanwhile
        JournalTransactionState state;
    };
    const Case cases[] = {
        {"U-FWD", minutes(0), minutes(10), JournalTransactionState::Taken},
        {"U-FWD-DAY", minutes(1), minutes(24 * 60), JournalTransactionState::Taken},
        {"U-BACK", minutes(6), minutes(-60), JournalTransactionState::Unanswered},
        {"U-PLAIN", minutes(6), minutes(0), JournalTransactionState::Unanswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        RunSale(c.reference, Step::Taken);
        Journal().LinkOpened();  // the link was lost while the pinpad held it, and came back
        SteppedJournalClock::Pass(c.passed);
        SteppedJournalClock::StepWall(c.wallStep);
        EXPECT_EQ(StateOf(c.reference), c.state);
        Requests().StoreTransactionResult(MakeTransactionBlock(0x8810, 1250, c.reference).data());
    }
}

// A flood of STARTs never pushes out what a cash register may still ask after: a day's
// transactions, whatever their count, and a result no poll collected stay.
TEST_F(JournalTest, AFloodOfStartsKeepsADaysTransactions) {
    RunSale("PAID", Step::Polled);
    RunSale("HELD", Step::Result);
    for (int i = 0; i < 1200; ++i) {
        ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 100, "", "FLOOD-" + std::to_string(i), false), 0);
    }
    EXPECT_EQ(StateOf("PAID"), JournalTransactionState::Result);
    EXPECT_EQ(StateOf("HELD"), JournalTransactionState::Result);
    EXPECT_EQ(StateOf("FLOOD-0"), JournalTransactionState::Superseded);
    EXPECT_EQ(Journal().Health(), "journal ok");
}

// With the room full of transactions a retry may still ask for, a new sale is refused, said in
// the log and the health; a day later the oldest make room, and a reference dropped then reads
// as forgotten, never as unknown (which the cash register would answer with the same START).
TEST_F(JournalTest, AFullRoomRefusesNewSalesUntilTheOldestMayGo) {
    SetMachineSetting("JOURNAL_TRANSACTIONS", "5");
    EndFixtureProgram();
    Restarted host;
    {
        JournalState& journal = JournalInspector::State(Journal());
        std::lock_guard<std::mutex> guard(journal.lock);
        journal.room = 20;
    }
    RunSale("FIRST", Step::Polled);
    for (int i = 1; i < 20; ++i) {
        ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 100, "", "R-" + std::to_string(i), false), 0);
    }
    EXPECT_EQ(Requests().SetPendingTransaction(0x8810, 100, "", "R-20", false), -2);
    EXPECT_EQ(CountOf(dir_.LogText(), "Error: JOURNAL FULL, 20 transactions a retry may still ask for"), 1);
    EXPECT_EQ(Journal().Health(), "journal full: 20 transactions a retry may still ask for, new sales refused");
    EXPECT_FALSE(Journal().LookUp("R-20").newest);
    EXPECT_EQ(Requests().SetPendingTransaction(0x8810, 0, "", "R-19", false), 0) << "a withdrawal always goes";
    EXPECT_EQ(StateOf("FIRST"), JournalTransactionState::Result);

    SteppedJournalClock::Pass(kRetryWindow);
    EXPECT_EQ(Requests().SetPendingTransaction(0x8810, 100, "", "R-20", false), 0);
    EXPECT_EQ(Journal().Health(), "journal ok");
    const JournalLookup first = Journal().LookUp("FIRST");
    EXPECT_FALSE(first.newest);
    EXPECT_TRUE(first.forgotten);
    EXPECT_FALSE(Journal().LookUp("NEVER-SEEN").forgotten);
}

// The desktop program keeps its own journal by the same rule: a day's transactions by age,
// whatever their count, also across its daily restarts.
TEST(DesktopJournal, KeepsADaysTransactionsWhateverTheirCount) {
    TempDataDir dir(ProgramKind::Desktop);
    SetMachineSetting("JOURNAL_TRANSACTIONS", "5");
    SteppedJournalClock clock;
    std::optional<Restarted> host;
    host.emplace();
    for (int i = 1; i <= 20; ++i) RunSale("D-" + std::to_string(i), Step::Polled);
    SteppedJournalClock::Pass(std::chrono::hours(20));
    host.reset();
    host.emplace();
    SteppedJournalClock::Pass(std::chrono::hours(20));
    RunSale("D-21", Step::Polled);
    for (int i = 1; i <= 21; ++i) EXPECT_EQ(StateOf("D-" + std::to_string(i)), JournalTransactionState::Result);
    SteppedJournalClock::Pass(std::chrono::hours(5));
    RunSale("D-22", Step::Polled);
    EXPECT_FALSE(Journal().LookUp("D-1").newest) << "a day after the restart they may go";
    EXPECT_EQ(StateOf("D-22"), JournalTransactionState::Result);
}
