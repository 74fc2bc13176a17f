// Damage the host did not cause: a flipped byte costs the one record it hit, the original is
// kept beside the journal, a reference whose records may be lost never reads as "never ran",
// a journal that cannot be written is still read, and a transaction the pinpad took and will
// not answer any more says that its outcome is unknown.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "host/health.h"
#include "host/host.h"
#include "host/host_parts.h"
#include "journal/journal.h"
#include "requests/transaction.h"
#include "requests/transaction_recovery.h"
#include "support/journal_inspector.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

JournalRecord Record(JournalEvent event, std::uint64_t id, std::size_t bytes = 0) {
    JournalRecord record;
    record.event = event;
    record.id = id;
    record.timeMs = 1700000000000 + static_cast<std::int64_t>(id);
    if (event == JournalEvent::Start) {
        record.typeCode = 0x8810;
        record.amount = 1250;
        record.reference = "REF-" + std::to_string(id);
    }
    record.bytes.assign(bytes, static_cast<std::uint8_t>(id));
    return record;
}

// Every kind of record, small and large, as a journal holds them.
std::vector<JournalRecord> SampleRecords() {
    return {Record(JournalEvent::Start, 1),     Record(JournalEvent::Taken, 1),
            Record(JournalEvent::Result, 1, 360), Record(JournalEvent::Ticket, 1, 40),
            Record(JournalEvent::Delivered, 1), Record(JournalEvent::Start, 2),
            Record(JournalEvent::Superseded, 2), Record(JournalEvent::Start, 3),
            Record(JournalEvent::Expired, 3),   Record(JournalEvent::Cleared, 1)};
}

TEST(JournalDecoding, AFlippedByteAnywhereCostsOnlyTheRecordItHit) {
    const std::vector<JournalRecord> sample = SampleRecords();
    std::string file = JournalHeader();
    std::vector<std::size_t> starts;
    std::vector<std::string> encoded;
    for (const JournalRecord& record : sample) {
        starts.push_back(file.size());
        encoded.push_back(EncodeJournalRecord(record));
        file += encoded.back();
    }
    for (std::size_t hit = 0; hit < sample.size(); ++hit) {
        for (std::size_t offset = 0; offset < encoded[hit].size(); ++offset) {
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::string damaged = file;
                damaged[starts[hit] + offset] = static_cast<char>(damaged[starts[hit] + offset] ^ flip);
                std::vector<JournalRecord> records;
                const std::vector<JournalGap> gaps = DecodeJournalRecords(damaged, records);
                SCOPED_TRACE("record " + std::to_string(hit) + ", byte " + std::to_string(offset) + ", flip " +
                             std::to_string(flip));
                ASSERT_EQ(gaps.size(), 1u);
                EXPECT_EQ(gaps[0].offset, starts[hit]);
                EXPECT_EQ(gaps[0].length, encoded[hit].size());
                EXPECT_EQ(gaps[0].recordsBefore, hit);
                ASSERT_EQ(records.size(), sample.size() - 1);
                for (std::size_t i = 0, kept = 0; i < sample.size(); ++i) {
                    if (i == hit) continue;
                    EXPECT_EQ(EncodeJournalRecord(records[kept++]), encoded[i]) << "record " << i;
                }
            }
        }
    }
}

// What a running host does for one sale: the cash register's START, the pinpad's A and U, a poll.
enum class Step { Started, Taken, Result, Polled };

void RunSale(const std::string& reference, Step upTo) {
    Requests().SetPendingTransaction(0x8810, 1250, "", reference, false);
    if (upTo == Step::Started) return;
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string taken;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, taken), 0);
    if (upTo == Step::Taken) return;
    Requests().StoreTransactionResult(MakeTransactionBlock(type, amount, taken).data());
    if (upTo == Step::Result) return;
    TransactionBlock polled;
    ASSERT_TRUE(Requests().TakeTransactionResult(polled));
}

class Restarted {
public:
    Restarted() {
        OpenLogAtLevel(1);
        SteppedJournalClock::Install(Journal());
        RecoverTransactions(Journal(), Requests(), Output());
    }
    ~Restarted() {
        // The next host replaces the file; this one is gone by then.
        std::lock_guard<std::mutex> guard(JournalInspector::State(Journal()).lock);
        JournalInspector::State(Journal()).file.Close();
    }

private:
    Host host_;
};

std::optional<JournalTransactionState> StateOf(const std::string& reference) {
    const JournalLookup lookup = Journal().LookUp(reference);
    if (!lookup.newest) return std::nullopt;
    return lookup.newest->state;
}

std::vector<std::string> FilesWith(const std::string& directory, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// The offset of the record with the given index (0: the first after the header).
std::size_t RecordOffset(const std::string& contents, std::size_t index) {
    std::size_t at = kJournalHeaderSize;
    for (std::size_t i = 0; i < index; ++i) {
        const auto length = static_cast<std::uint8_t>(contents[at]) | static_cast<std::uint8_t>(contents[at + 1]) << 8;
        at += 8 + static_cast<std::size_t>(length);
    }
    return at;
}

class JournalDamage : public ::testing::Test {
protected:
    std::string JournalPath() const { return dir_.File(kJournalFileName); }
    TempDataDir dir_;
    SteppedJournalClock clock_;
};

// Lost: what RECOVER TRANS answers with state 6, for a known reference or an unknown one.
bool ReadsLost(const std::string& reference) {
    const JournalLookup lookup = Journal().LookUp(reference);
    return lookup.newest ? lookup.newest->state == JournalTransactionState::Lost : lookup.recordsLost;
}

TEST_F(JournalDamage, OneBadRecordEarlyLosesOnlyItsSaleAndEverybodyIsTold) {
    struct Case {
        const char* name;
        std::size_t record;  // of F-0: 0 its START, 2 its result
        std::size_t byte;    // within the record
        unsigned char flip;
        std::optional<JournalTransactionState> afterTheNextRestart;  // nothing: unknown reference
    };
    const Case cases[] = {
        // Kept as taken; the pinpad took later sales, so its answer will not come.
        {"a bit in the body of the result", 2, 40, 0x04, JournalTransactionState::Unanswered},
        {"a huge length of the start", 0, 3, 0x7F, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(JournalPath());
        for (const std::string& copy : FilesWith(dir_.path(), kDamagedCopyInfix)) std::filesystem::remove(copy);
        const int loggedBefore = CountOf(dir_.LogText(), "Error: JOURNAL DAMAGED, ");
        {
            Restarted writer;
            RunSale("F-0", Step::Polled);
            for (int i = 1; i <= 30; ++i) RunSale("F-" + std::to_string(i), i % 3 == 0 ? Step::Result : Step::Polled);
            RunSale("F-TAKEN", Step::Taken);
        }
        std::string contents = ReadWholeFile(JournalPath());
        const std::size_t at = RecordOffset(contents, c.record) + c.byte;
        contents[at] = static_cast<char>(contents[at] ^ c.flip);
        WriteWholeFile(JournalPath(), contents);
        {
            Restarted after;
            EXPECT_TRUE(ReadsLost("F-0")) << "never expired, superseded or unknown";
            for (int i = 1; i <= 30; ++i) EXPECT_EQ(StateOf("F-" + std::to_string(i)), JournalTransactionState::Result) << i;
            EXPECT_EQ(StateOf("F-TAKEN"), JournalTransactionState::Taken);
            EXPECT_TRUE(ReadsLost("NEVER-SEEN")) << "an unknown reference may be one the damage took";

            const std::vector<std::string> copies = FilesWith(dir_.path(), kDamagedCopyInfix);
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(ReadWholeFile(copies[0]), contents) << "the original, byte for byte";
            EXPECT_TRUE(IsForOwnerOnly(copies[0]));
            const std::string summary = HealthSummary();
            EXPECT_EQ(summary.find("journal: damaged: "), summary.rfind("; ") + 2) << summary;
            EXPECT_NE(summary.find("bytes set aside, the original is kept in " + copies[0]), std::string::npos) << summary;
            EXPECT_EQ(CountOf(dir_.LogText(), "Error: JOURNAL DAMAGED, ") - loggedBefore, 1);
        }
        // The journal is whole again; the copy beside it keeps the damage known across restarts.
        Restarted again;
        EXPECT_EQ(StateOf("F-0"), c.afterTheNextRestart);
        EXPECT_TRUE(ReadsLost("NEVER-SEEN"));
        EXPECT_EQ(StateOf("F-30"), JournalTransactionState::Result);
        EXPECT_EQ(Journal().Health().rfind("journal damaged: ", 0), 0u) << Journal().Health();
        EXPECT_EQ(FilesWith(dir_.path(), kDamagedCopyInfix).size(), 1u) << "no copy of a whole journal";
    }
}

TEST_F(JournalDamage, RemovingTheCopySettlesTheDamage) {
    {
        Restarted writer;
        RunSale("S-1", Step::Polled);
        RunSale("S-2", Step::Polled);
    }
    std::string contents = ReadWholeFile(JournalPath());
    contents[RecordOffset(contents, 2) + 12] ^= 0x10;
    WriteWholeFile(JournalPath(), contents);
    { Restarted damaged; }
    for (const std::string& copy : FilesWith(dir_.path(), kDamagedCopyInfix)) std::filesystem::remove(copy);
    Restarted settled;
    EXPECT_EQ(Journal().Health(), "journal ok");
    EXPECT_FALSE(Journal().LookUp("NEVER-SEEN").recordsLost);
    EXPECT_EQ(StateOf("S-2"), JournalTransactionState::Result);
}

// GONE-1: the pinpad took it and vanished; the host restarted. Its result may still come while
// a returning pinpad could send it; after that, or once the pinpad took another sale, the
// outcome is unknown to the host, never "wait" for ever and never "never ran".
TEST_F(JournalDamage, ATakenSaleThePinpadNeverAnsweredEnds) {
    {
        Restarted before;
        RunSale("GONE-1", Step::Taken);
        EXPECT_EQ(StateOf("GONE-1"), JournalTransactionState::Taken);
        SteppedJournalClock::Pass(std::chrono::hours(1));
        EXPECT_EQ(StateOf("GONE-1"), JournalTransactionState::Taken) << "an hour, but the link never went away";
    }
    Restarted after;
    EXPECT_EQ(StateOf("GONE-1"), JournalTransactionState::Taken) << "within the window after the restart";
    SteppedJournalClock::Pass(std::chrono::minutes(6));
    EXPECT_EQ(StateOf("GONE-1"), JournalTransactionState::Unanswered);

    RunSale("GONE-2", Step::Taken);
    Journal().LinkOpened();
    EXPECT_EQ(StateOf("GONE-2"), JournalTransactionState::Taken) << "the link came back a moment ago";
    RunSale("NEXT", Step::Polled);
    EXPECT_EQ(StateOf("GONE-2"), JournalTransactionState::Unanswered) << "the pinpad went on to the next sale";
    EXPECT_EQ(StateOf("NEXT"), JournalTransactionState::Result);
}

TEST_F(JournalDamage, AJournalThatCannotBeWrittenIsReadAndSaysSo) {
    const std::string mountPoint = dir_.File("small");
    std::filesystem::create_directory(mountPoint);
    const std::string refused = MountSmallFileSystem(mountPoint, 256 * 1024);
    if (!refused.empty()) GTEST_SKIP() << refused;
    struct Unmount {
        std::string path;
        ~Unmount() { UnmountFileSystem(path); }
    } unmount{mountPoint};
    if (const std::string bound = BindFile(mountPoint + "/journal", JournalPath()); !bound.empty()) GTEST_SKIP() << bound;
    const Unmount unbind{JournalPath()};
    {
        Restarted writer;
        RunSale("RO-1", Step::Result);
    }
    const std::string readOnly = MakeFileSystemReadOnly(mountPoint);
    if (!readOnly.empty()) GTEST_SKIP() << readOnly;
    Restarted reader;
    EXPECT_EQ(StateOf("RO-1"), JournalTransactionState::Result);
    TransactionBlock polled;
    EXPECT_TRUE(Requests().TakeTransactionResult(polled)) << "the undelivered result is back";
    const std::string health = Journal().Health();
    EXPECT_EQ(health.rfind("journal degraded: " + JournalPath() + " cannot be written", 0), 0u) << health;
    RunSale("RO-2", Step::Polled);
    EXPECT_EQ(StateOf("RO-2"), JournalTransactionState::Result) << "the sale goes on from memory";
}

TEST_F(JournalDamage, ACompactionFileAKilledRunLeftIsRemovedAtStart) {
    const std::string stale = JournalPath() + ".tmp.4194305.0";
    WriteWholeFile(stale, "half a compaction");
    Restarted host;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(CountOf(dir_.LogText(), "left by a compaction that did not finish"), 1);
}

}  // namespace

// A journal of format 1 kept card data as the pinpad sent it: it is read with the card data
// masked, rewritten as format 2 at once, and its damaged copy is kept masked too.
TEST_F(JournalDamage, AnOldJournalLosesItsCardDataButNotItsSales) {
    const std::string pan = "4111111111111111";
    std::string old("TBJOURNL\x01\0\0\0", 12);
    std::vector<JournalRecord> records = {Record(JournalEvent::Start, 1), Record(JournalEvent::Taken, 1),
                                          Record(JournalEvent::Result, 1, 360), Record(JournalEvent::Ticket, 1, 40)};
    // Written as format 1 wrote them: the body unmasked, its CRC over the clear bytes.
    std::copy(pan.begin(), pan.end(), records[2].bytes.begin() + 20);
    std::copy(pan.begin(), pan.end(), records[3].bytes.begin() + 4);
    for (const JournalRecord& record : records) {
        std::string body;
        body += static_cast<char>(record.event);
        for (int i = 0; i < 8; ++i) body += static_cast<char>((record.id >> (8 * i)) & 0xFF);
        for (int i = 0; i < 8; ++i) body += static_cast<char>((record.timeMs >> (8 * i)) & 0xFF);
        if (record.event == JournalEvent::Start) {
            body += std::string("\x10\x88\xE2\x04\0\0\0", 7);
            body += static_cast<char>(record.reference.size());
            body += '\0';
            body += record.reference;
        } else if (!record.bytes.empty()) {
            for (int i = 0; i < 4; ++i) body += static_cast<char>((record.bytes.size() >> (8 * i)) & 0xFF);
            body.append(record.bytes.begin(), record.bytes.end());
        }
        const std::string framed = EncodeJournalRecord(record);  // the masked body's frame
        std::string clear = framed.substr(0, 8) + body;
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        for (int i = 0; i < 4; ++i) clear[4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        old += clear;
    }
    WriteWholeFile(JournalPath(), old + "torn");
    ASSERT_NE(ReadWholeFile(JournalPath()).find(pan), std::string::npos);
    {
        Restarted host;
        EXPECT_EQ(StateOf("REF-1"), JournalTransactionState::Result);
    }
    const std::string now = ReadWholeFile(JournalPath());
    EXPECT_EQ(now.find(pan), std::string::npos);
    EXPECT_NE(now.find("411111******1111"), std::string::npos);
    EXPECT_EQ(now.substr(8, 4), std::string("\x02\0\0\0", 4));
    for (const std::string& copy : FilesWith(dir_.path(), kDamagedCopyInfix)) {
        EXPECT_EQ(ReadWholeFile(copy).find(pan), std::string::npos) << copy;
    }
}

// A journal that could not be read may hold any reference: RECOVER must never say "never ran",
// which the cash register's retry rule would turn into a second sale.
TEST_F(JournalDamage, AJournalThatCannotBeReadAnswersLostForEveryReference) {
    WriteWholeFile(dir_.File("elsewhere"), "");
    std::filesystem::create_symlink(dir_.File("elsewhere"), JournalPath());
    Restarted host;
    EXPECT_NE(Journal().Health().find("is a symbolic link"), std::string::npos) << Journal().Health();
    const JournalLookup lookup = Journal().LookUp("NEVER-SEEN");
    EXPECT_FALSE(lookup.newest);
    EXPECT_TRUE(lookup.recordsLost);
    RunSale("AFTER", Step::Polled);
    EXPECT_EQ(ReadWholeFile(dir_.File("elsewhere")), "") << "the link's target is never written";
}
