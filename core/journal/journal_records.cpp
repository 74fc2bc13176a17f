/*
 * Frames journal records for the file and reads them back. After a header of eight magic bytes and
 * a four-byte format, each record is a four-byte body length, the zlib CRC-32 of the body, and the
 * body, all little-endian. Result and ticket bytes pass through MaskCardData when encoded and
 * again when decoded. Decoding resynchronises after damage by trying each byte offset, and it
 * reports every skipped stretch as a gap.
 */
#include "journal_records.h"

#include <zlib.h>

#include <cstring>

#include "common/card_data.h"

namespace {

constexpr char kMagic[8] = {'T', 'B', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr std::size_t kFrameSize = 8;  // length and CRC

void PutUint(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t Crc(const char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// Reads little-endian fields from a body; any read past its end marks the body as bad.
class BodyReader {
public:
    BodyReader(const char* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Uint(int bytes) {
        if (!Has(static_cast<std::size_t>(bytes))) return 0;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(data_[at_ + i])} << (8 * i);
        at_ += static_cast<std::size_t>(bytes);
        return value;
    }
    std::string Text(std::size_t length) {
        if (!Has(length)) return {};
        std::string text(data_ + at_, length);
        at_ += length;
        return text;
    }
    // Trailing bytes make a body bad as much as missing ones.
    bool Good() const { return good_ && at_ == size_; }

private:
    bool Has(std::size_t length) {
        // Once a read falls short every later one fails too, giving 0 or empty text, so a decoder
        // reads all fields and checks once.
        if (size_ - at_ < length) good_ = false;
        return good_;
    }
    const char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool good_ = true;
};

// Event, id and time take 17 bytes. A Start adds type, amount, the GSM flag and the reference
// behind a two-byte length, so reference "AB" gives 28 bytes. A Result or Ticket adds a four-byte
// length and its bytes.
std::string EncodeBody(const JournalRecord& record) {
    std::string body;
    PutUint(body, static_cast<std::uint8_t>(record.event), 1);
    PutUint(body, record.id, 8);
    PutUint(body, static_cast<std::uint64_t>(record.timeMs), 8);
    if (record.event == JournalEvent::Start) {
        PutUint(body, record.typeCode, 2);
        PutUint(body, static_cast<std::uint32_t>(record.amount), 4);
        PutUint(body, record.gsmPresent ? 1 : 0, 1);
        PutUint(body, record.reference.size(), 2);
        body += record.reference;
    } else if (record.event == JournalEvent::Result || record.event == JournalEvent::Ticket) {
        PutUint(body, record.bytes.size(), 4);
        const std::size_t at = body.size();
        body.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
        // Masked in the body only; the caller's record keeps its bytes.
        MaskCardData(body.data() + at, record.bytes.size());
    }
    return body;
}

bool DecodeBody(const char* data, std::size_t size, JournalRecord& record) {
    BodyReader in(data, size);
    const auto event = static_cast<std::uint8_t>(in.Uint(1));
    if (event < static_cast<std::uint8_t>(JournalEvent::Start) || event > static_cast<std::uint8_t>(JournalEvent::Cleared)) {
        return false;
    }
    record.event = static_cast<JournalEvent>(event);
    record.id = in.Uint(8);
    record.timeMs = static_cast<std::int64_t>(in.Uint(8));
    if (record.event == JournalEvent::Start) {
        record.typeCode = static_cast<std::uint16_t>(in.Uint(2));
        // The amount travels as its 32-bit pattern, so a negative amount reads back unchanged.
        record.amount = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.Uint(4)));
        record.gsmPresent = in.Uint(1) != 0;
        record.reference = in.Text(static_cast<std::size_t>(in.Uint(2)));
    } else if (record.event == JournalEvent::Result || record.event == JournalEvent::Ticket) {
        const std::string bytes = in.Text(static_cast<std::size_t>(in.Uint(4)));
        record.bytes.assign(bytes.begin(), bytes.end());
        MaskCardData(record.bytes.data(), record.bytes.size());
    }
    return in.Good();
}

// The size of the whole record at the offset, appended to records; 0 when there is none.
std::size_t WholeRecordAt(const std::string& contents, std::size_t at, std::vector<JournalRecord>& records) {
    if (contents.size() - at < kFrameSize) return 0;
    BodyReader frame(contents.data() + at, kFrameSize);
    const auto length = static_cast<std::uint32_t>(frame.Uint(4));
    const auto crc = static_cast<std::uint32_t>(frame.Uint(4));
    // A length over kMaxJournalRecord, or one that runs past the end of the contents, is no
    // record.
    if (length > kMaxJournalRecord || contents.size() - at - kFrameSize < length) return 0;
    const char* body = contents.data() + at + kFrameSize;
    JournalRecord record;
    // Only a matching CRC and a body decoded exactly make a record; it is appended only then.
    if (Crc(body, length) != crc || !DecodeBody(body, length, record)) return 0;
    records.push_back(std::move(record));
    return kFrameSize + length;
}

}  // namespace

std::string JournalHeader() {
    std::string header(kMagic, sizeof kMagic);
    PutUint(header, kJournalFormat, 4);
    return header;
}

JournalHeaderCheck CheckJournalHeader(const std::string& contents, std::uint32_t& format) {
    format = 0;
    const std::string ours = JournalHeader();
    // A file shorter than the header that matches its beginning, the empty file included, counts
    // as Empty; format stays 0 unless the magic matches.
    if (contents.size() < kJournalHeaderSize) {
        return ours.compare(0, contents.size(), contents) == 0 ? JournalHeaderCheck::Empty : JournalHeaderCheck::Unknown;
    }
    if (std::memcmp(contents.data(), kMagic, sizeof kMagic) != 0) return JournalHeaderCheck::Unknown;
    BodyReader in(contents.data() + sizeof kMagic, 4);
    format = static_cast<std::uint32_t>(in.Uint(4));
    return format >= kOldestJournalFormat && format <= kJournalFormat ? JournalHeaderCheck::Ours
                                                                      : JournalHeaderCheck::Unknown;
}

std::string EncodeJournalRecord(const JournalRecord& record) {
    const std::string body = EncodeBody(record);
    std::string framed;
    PutUint(framed, body.size(), 4);
    PutUint(framed, Crc(body.data(), body.size()), 4);
    return framed + body;
}

std::vector<JournalGap> DecodeJournalRecords(const std::string& contents, std::vector<JournalRecord>& records) {
    std::vector<JournalGap> gaps;
    std::size_t at = kJournalHeaderSize;
    while (at < contents.size()) {
        std::size_t whole = WholeRecordAt(contents, at, records);
        if (whole != 0) {
            at += whole;
            continue;
        }
        // A damaged length cannot say where the next record starts: look at every byte.
        const std::size_t before = records.size();
        std::size_t next = at + 1;
        while (next < contents.size() && (whole = WholeRecordAt(contents, next, records)) == 0) ++next;
        // For example, damage at offset 100 with the next whole record at 130 gives a 30-byte gap,
        // together with the count of records decoded before it.
        gaps.push_back(JournalGap{at, next - at, before});
        // Steps past the record found; at the end of the contents whole is 0 and the loop stops.
        at = next + whole;
    }
    return gaps;
}

std::string MaskedJournalContents(const std::string& contents) {
    // Starts from the header of the current format, whatever header the contents had.
    std::string masked = JournalHeader();
    // Nothing past the header: returned unchanged.
    if (contents.size() <= masked.size()) return contents;
    masked += contents.substr(masked.size());
    // Damaged bytes are masked as they lie; whole records are written anew, which also gives
    // them the CRC of their masked body. Masking keeps every length.
    MaskCardData(masked.data() + kJournalHeaderSize, masked.size() - kJournalHeaderSize);
    std::vector<JournalRecord> records;
    for (std::size_t at = kJournalHeaderSize; at < contents.size();) {
        const std::size_t whole = WholeRecordAt(contents, at, records);
        if (whole == 0) {
            // Bytes that start no whole record stay masked as they lie; the scan moves on one
            // byte.
            ++at;
            continue;
        }
        // The re-encoded record is as long as the original, since decoding consumed its body
        // exactly, so later offsets still hold.
        masked.replace(at, whole, EncodeJournalRecord(records.back()));
        at += whole;
    }
    return masked;
}

// The bytes decoding skipped, summed over the gaps.
std::size_t SetAsideBytes(const std::vector<JournalGap>& gaps) {
    std::size_t bytes = 0;
    for (const JournalGap& gap : gaps) bytes += gap.length;
    return bytes;
}
