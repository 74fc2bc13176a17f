#pragma once
// The journal's file format: a 12-byte header ("TBJOURNL" and a little-endian format number),
// then records of a 4-byte length, the CRC-32 of the body and the body. Bytes that hold no whole
// record (cut short, a failed CRC, a body we cannot read) are set aside, and reading goes on at
// the next whole record after them.
// Format 2 holds result blocks and tickets with their card data masked (format 1 had them as the
// pinpad sent them): both are read, and the card data of a format-1 record is masked as it is
// read; only format 2 is written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t kJournalFormat = 2;
inline constexpr std::uint32_t kOldestJournalFormat = 1;
inline constexpr std::size_t kJournalHeaderSize = 12;
// Larger than any record we write (a ticket is at most 16000 bytes); a length above it is damage.
inline constexpr std::uint32_t kMaxJournalRecord = 64 * 1024;

enum class JournalEvent : std::uint8_t {
    Start = 1,       // the cash register handed a transaction over (amount 0: a withdrawal)
    Taken = 2,       // the pinpad collected it
    Result = 3,      // the pinpad's 360-byte result block
    Ticket = 4,      // the ticket's record stream
    Delivered = 5,   // a poll handed the result out
    Superseded = 6,  // replaced before the pinpad took it, or dropped by the pinpad's result
    Expired = 7,     // no pinpad took it in time, or it was waiting when the host stopped
    Cleared = 8,     // a later start discarded the result before any poll
};

struct JournalRecord {
    JournalEvent event = JournalEvent::Start;
    std::uint64_t id = 0;     // the transaction, numbered by the journal
    std::int64_t timeMs = 0;  // wall clock, milliseconds since 1970
    // Start only.
    std::uint16_t typeCode = 0;
    std::int32_t amount = 0;
    bool gsmPresent = false;  // the number itself never reaches the disk
    std::string reference;
    // Result and Ticket only.
    std::vector<std::uint8_t> bytes;
};

std::string JournalHeader();

enum class JournalHeaderCheck {
    Ours,     // our magic and a format we read (format says which)
    Empty,    // nothing, or a header cut short while the file was created
    Unknown,  // another file, or a format newer than ours
};
JournalHeaderCheck CheckJournalHeader(const std::string& contents, std::uint32_t& format);

// One record, framed: length, CRC-32, body.
std::string EncodeJournalRecord(const JournalRecord& record);

// A stretch of the file that holds no whole record: damage, or a write torn at the end.
struct JournalGap {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t recordsBefore = 0;  // whole records decoded before it
    bool AtEnd(std::size_t fileSize) const { return offset + length == fileSize; }
};

// Decodes the whole records after the header, in file order, and the stretches between them
// that hold none.
std::vector<JournalGap> DecodeJournalRecords(const std::string& contents, std::vector<JournalRecord>& records);
std::size_t SetAsideBytes(const std::vector<JournalGap>& gaps);

// The file's contents with every record, whole or damaged, in format 2: card data masked, the
// layout and every offset unchanged. For the copies of damaged journals.
std::string MaskedJournalContents(const std::string& contents);
