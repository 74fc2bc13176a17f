// docs/protocol.md is what cash-register developers implement from: its tables must say what
// the code does. Each marked table is read from the page and held against the code's own
// constants and, where a message answers, against the reply the server really builds.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/config_file.h"
#include "config/config_keys.h"
#include "config/host_config.h"
#include "host/host_parts.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "rc_direct.h"
#include "remote/rc_protocol.h"
#include "remote/rc_start_limit.h"
#include "requests/request_state.h"
#include "requests/screen_layout.h"
#include "requests/transaction.h"
#include "support/journal_inspector.h"
#include "support/test_env.h"

namespace {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// Strips spaces and tabs at both ends; an all-blank cell gives "". Example: " 0x10 \t" becomes
// "0x10".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The body rows of the table that follows "<!-- marker -->", cells trimmed, backticks gone.
Table DocTable(const std::string& marker, const char* page = TB_PROTOCOL_DOC) {
    // A missing page is only a non-fatal failure here; the loops below then read nothing and the
    // empty-table check also fires.
    std::ifstream doc(page);
    EXPECT_TRUE(doc) << page;
    std::string line;
    // The marker line must match exactly, spacing included; otherwise the whole page is skipped
    // and the table comes back empty.
    while (std::getline(doc, line) && line != "<!-- " + marker + " -->") {
    }
    Table table;
    int tableLine = 0;
    // The table ends at the first empty line or the first line not starting with '|'.
    while (std::getline(doc, line) && !line.empty() && line[0] == '|') {
        if (++tableLine <= 2) continue;  // header and separator
        Row row;
        // Drops the leading '|' and splits on the rest; "| 0 | 4 | int32 |" yields " 0 ", " 4 ", "
        // int32 ", with no empty cell after the last '|'.
        std::stringstream cells(line.substr(1));
        for (std::string cell; std::getline(cells, cell, '|');) {
            std::string clean;
            for (char c : cell) {
                // Backticks are removed so a cell written as code compares equal to the plain
                // text.
                if (c != '`') clean += c;
            }
            row.push_back(Trim(clean));
        }
        table.push_back(row);
    }
    EXPECT_FALSE(table.empty()) << "no table after <!-- " << marker << " --> in " << page;
    return table;
}

long Number(const std::string& text) {
    // A "0x" prefix selects base 16, anything else base 10: "0x8810" gives 34832 and "12" gives
    // 12. Text that is not a number makes std::stol throw.
    return std::stol(text, nullptr, text.rfind("0x", 0) == 0 ? 16 : 10);
}

bool IsNumber(const std::string& text) {
    // Accepts only decimal digits and '-', so hex cells and open sizes such as "size", "n" or "N −
    // 1" count as not numbers.
    return !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos;
}

// Offsets and sizes of a layout, as the page has them ("N − 1", "size" stay text).
std::vector<std::pair<std::string, std::string>> OffsetsAndSizes(const Table& table) {
    std::vector<std::pair<std::string, std::string>> rows;
    // at() throws if a row has fewer than two cells.
    for (const Row& row : table) rows.emplace_back(row.at(0), row.at(1));
    return rows;
}

std::pair<std::string, std::string> At(std::size_t offset, std::size_t size) {
    // The expected values are decimal text, so the page must give layout offsets and sizes in
    // decimal to compare equal.
    return {std::to_string(offset), std::to_string(size)};
}

// The fields follow each other without gap or overlap; returns where the last one ends.
std::size_t Tiles(const Table& table) {
    // Each row's offset must equal the running sum of the sizes before it. At the first size that
    // is not a number, the offset of that open-ended field is returned. For ticket-reply, rows
    // (0,4) and (4,size) check 0 and 4 and then return 4.
    std::size_t end = 0;
    for (const Row& row : table) {
        // The offset cell itself must be numeric, since Number throws otherwise.
        EXPECT_EQ(Number(row.at(0)), static_cast<long>(end)) << "field at " << row.at(0) << " leaves a gap";
        if (!IsNumber(row.at(1))) return end;
        end += static_cast<std::size_t>(Number(row.at(1)));
    }
    return end;
}

Table LayoutTable(const std::string& name) { return DocTable("layout: " + name); }

std::size_t LayoutEnd(const std::string& name) { return Tiles(LayoutTable(name)); }

std::int32_t Int32At(const std::uint8_t* bytes) {
    std::int32_t value;
    // Copying avoids a misaligned read; the value is taken in host byte order.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Assembled little-endian regardless of host order: bytes {0x00, 0x88} give 0x8800.
std::uint16_t Uint16At(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

TEST(ProtocolDoc, LayoutsMatchTheWireFormatConstants) {
    using Layout = std::vector<std::pair<std::string, std::string>>;
    // Built from the wire-format constants; the page rows must match these pairs as text, in
    // order. Pairs written as text are open-ended fields whose size the page names in words.
    const std::map<std::string, Layout> layouts = {
        {"frame", {At(0, kRcLengthFieldSize), At(kRcLengthFieldSize, kRcHeaderSize - kRcLengthFieldSize), {"5", "N − 1"}}},
        {"start-trans",
         {At(0, kRcTypeFieldSize), At(kRcAmountOffset, kRcAmountFieldSize), At(kRcGsmOffset, kRcGsmFieldSize),
          At(kRcReferenceOffset, kRcReferenceFieldSize)}},
        {"poll-reply", {At(0, 2), At(2, kRcResultBlockSize)}},
        {"query-reply", {At(0, 4), At(4, 4), At(8, 4)}},
        {"ticket-reply", {At(0, 4), {"4", "size"}}},
        {"ticket-record", {At(0, 1), At(1, 1), {"2", "n"}}},
        {"config-request", {At(0, 1), At(1, kRcConfigBlockSize)}},
        {"config-get-reply", {At(0, 1), At(1, kRcConfigBlockSize)}},
        {"screen-reply", {At(0, 4), At(4, kRcScreenLayoutSize)}},
        {"allowed-reply", {At(0, 4), At(4, 4), At(8, kRcAllowedTableSize)}},
        {"allowed-entry", {At(0, 2), At(2, kAllowedNameSize)}},
        {"recover-request", {At(0, kRcReferenceFieldSize)}},
        {"recover-reply",
         {At(0, 4), At(4, 4), At(8, 4), At(kRcRecoverHeadSize, kRcResultBlockSize),
          At(kRcRecoverHeadSize + kRcResultBlockSize, 4), {"376", "size"}}},
        {"health-reply", {At(0, 4), At(4, 4), {"8", "n"}}},
    };
    for (const auto& [marker, expected] : layouts) {
        const Table table = LayoutTable(marker);
        EXPECT_EQ(OffsetsAndSizes(table), expected) << marker;
        // Called only for its gap checks; the end it returns is not needed here.
        Tiles(table);
    }
    // Where a layout is fixed, or has a fixed head, the point where the page's fields stop must
    // equal the size constant.
    EXPECT_EQ(LayoutEnd("start-trans"), kRcStartTransSize);
    EXPECT_EQ(LayoutEnd("allowed-entry"), kAllowedEntrySize);
    EXPECT_EQ(LayoutEnd("health-reply"), kRcHealthFixedSize);
    EXPECT_EQ(kRcScreenLayoutSize, kScreenLayoutSize);
    EXPECT_EQ(kRcMaxTicketSize, kLastTicketSize);
}

TEST(ProtocolDoc, ReplyLayoutsEndWhereTheServersRepliesEnd) {
    TempDataDir dir(ProgramKind::Service);
    // A service data directory with the default configuration on disk, a five-byte ticket and a
    // stored result gives every query below something to answer with.
    SetDefaultConfiguration();
    ASSERT_EQ(WriteConfiguration(), 0);
    const std::uint8_t ticket[] = {1, 3, 'A', 'B', 'C'};
    StoreLastTicket(Output(), ticket, sizeof ticket);
    Requests().StoreTransactionResult(MakeTransactionBlock(0x8810, 1250, "R").data());

    EXPECT_EQ(Answer(MESSAGE_POLL_TRANS_RESULT).size(), LayoutEnd("poll-reply"));
    EXPECT_EQ(Answer(MESSAGE_QUERY_COMM_THREAD).size(), LayoutEnd("query-reply"));
    // The ticket reply is its fixed head followed by the raw ticket bytes, so 4 + 5 = 9 here.
    EXPECT_EQ(Answer(MESSAGE_GET_LAST_TICKET).size(), LayoutEnd("ticket-reply") + sizeof ticket);
    // The configuration request needs the kRcConfigGet byte as its payload, or no GET reply is
    // built.
    EXPECT_EQ(Answer(MESSAGE_SEND_CONFIGURATION, {kRcConfigGet}).size(), LayoutEnd("config-get-reply"));
    EXPECT_EQ(Answer(MESSAGE_GET_SCREEN_LAYOUT).size(), LayoutEnd("screen-reply"));
    EXPECT_EQ(Answer(MESSAGE_GET_ALLOWED_TRANS_TAB).size(), LayoutEnd("allowed-reply"));

    // The result stored above has no transaction of its own; one started with a reference has.
    Requests().SetPendingTransaction(0x8810, 1250, "", "R", false);
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    // Taking the pending sale and storing its result under reference "R" gives the recover request
    // below a transaction to find.
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    Requests().StoreTransactionResult(MakeTransactionBlock(type, amount, reference).data());
    // The reference field is zero-filled, so 'R' in its first byte is the whole reference.
    std::vector<std::uint8_t> request(kRcReferenceFieldSize, 0);
    request[0] = 'R';
    EXPECT_EQ(Answer(MESSAGE_RECOVER_TRANS, request).size(), LayoutEnd("recover-reply"));
    request[0] = 'X';
    // An unknown reference gets only the head, without the result block or anything after it.
    EXPECT_EQ(Answer(MESSAGE_RECOVER_TRANS, request).size(), kRcRecoverHeadSize);
}

TEST(ProtocolDoc, RecoverStatesAreTheCodes) {
    const Table table = DocTable("table: recover-states");
    const RcRecoverState states[] = {kRcRecoverUnknown,  kRcRecoverWaiting, kRcRecoverTaken,
                                     kRcRecoverSuperseded, kRcRecoverExpired, kRcRecoverResult,
                                     kRcRecoverLost,     kRcRecoverUnanswered, kRcRecoverForgotten};
    ASSERT_EQ(table.size(), std::size(states));
    // Rows are compared in page order with the array's order, so the page must list the states in
    // exactly this sequence.
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(Number(table[i].at(0)), states[i]);
    // The arithmetic of buffer size less frame header less the recover reply's fixed end must come
    // to 15943.
    EXPECT_EQ(kRcBufferSize - kRcHeaderSize - LayoutEnd("recover-reply"), 15943u);
    // The fixed part, then the summary's text.
    const auto health = Answer(MESSAGE_GET_HEALTH);
    ASSERT_GT(health.size(), kRcHealthFixedSize);
    // rfind with start position 0 is a prefix test: the text after the fixed part must begin with
    // "pinpad link: ".
    EXPECT_EQ(std::string(health.begin() + kRcHealthFixedSize, health.end()).rfind("pinpad link: ", 0), 0u);
}

// The host passes the pinpad's block through; the page's offsets must find in it what the
// host writes into the block it hands to the pinpad.
TEST(ProtocolDoc, ResultBlockOffsetsFindTheBlocksFields) {
    const Table table = LayoutTable("result-block");
    ASSERT_EQ(table.size(), 7u);
    // Seven rows that must tile exactly kTransactionBlockSize bytes.
    EXPECT_EQ(Tiles(table), kTransactionBlockSize);
    const TransactionBlock block = MakeTransactionBlock(0x8860, -1250, "INV-42");
    // The offset comes from the page, so a wrong page offset reads some other field and fails the
    // matching check.
    auto field = [&](std::size_t row) { return block.data() + Number(table[row].at(0)); };
    // Six bytes are compared, the text's terminating NUL included.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field(0)), 6), std::string("13993", 6));
    EXPECT_EQ(Uint16At(field(1)), 0x8800);
    EXPECT_EQ(Int32At(field(3)), -1250);
    EXPECT_EQ(Uint16At(field(4)), 0x8860);
    // Read as a C string up to the first NUL after the page's offset.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field(6))), "INV-42");
    EXPECT_TRUE(IsFilledTransactionBlock(block.data()));
}

TEST(ProtocolDoc, ConfigurationBlockIsHostConfig) {
    const Table table = LayoutTable("config-block");
    // The documented fields must cover HostConfig exactly, with no gap and nothing left over.
    EXPECT_EQ(Tiles(table), sizeof(HostConfig));
    ASSERT_EQ(table.size(), kConfigKeyCount + 1);  // the keys and the log path
    std::size_t keysSeen = 0;
    for (const Row& row : table) {
        const std::size_t offset = static_cast<std::size_t>(Number(row.at(0)));
        // The row marked "—" in the name column is the log path, which is no configuration key; it
        // is checked against offsetof and sizeof instead.
        if (row.at(3) == "—") {
            EXPECT_EQ(offset, offsetof(HostConfig, logPath));
            EXPECT_EQ(Number(row.at(1)), static_cast<long>(sizeof(HostConfig::logPath)));
            continue;
        }
        const ConfigKey* key = nullptr;
        // A plain name search over kConfigKeys; a row naming no key stops the test.
        for (const ConfigKey& candidate : kConfigKeys) {
            if (row.at(3) == candidate.name) key = &candidate;
        }
        ASSERT_NE(key, nullptr) << row.at(3);
        ++keysSeen;
        EXPECT_EQ(offset, key->offset) << key->name;
        EXPECT_EQ(Number(row.at(1)), static_cast<long>(key->size)) << key->name;
        // Every kind other than Text and Int32 is expected to appear on the page as "int8".
        const char* type = key->kind == ConfigValueKind::Text ? "text" : key->kind == ConfigValueKind::Int32 ? "int32" : "int8";
        EXPECT_EQ(row.at(2), type) << key->name;
    }
    EXPECT_EQ(keysSeen, kConfigKeyCount);
}

TEST(ProtocolDoc, CodesAndValuesAreTheCodes) {
    const std::map<std::string, RcCode> codes = {
        {"MESSAGE_HELLO", MESSAGE_HELLO},
        {"MESSAGE_START_TRANS", MESSAGE_START_TRANS},
        {"MESSAGE_POLL_TRANS_RESULT", MESSAGE_POLL_TRANS_RESULT},
        {"MESSAGE_QUERY_COMM_THREAD", MESSAGE_QUERY_COMM_THREAD},
        {"MESSAGE_STOP_COMM_THREAD", MESSAGE_STOP_COMM_THREAD},
        {"MESSAGE_START_COMM_THREAD", MESSAGE_START_COMM_THREAD},
        {"MESSAGE_GET_LAST_TICKET", MESSAGE_GET_LAST_TICKET},
        {"MESSAGE_SEND_CONFIGURATION", MESSAGE_SEND_CONFIGURATION},
        {"MESSAGE_GET_SCREEN_LAYOUT", MESSAGE_GET_SCREEN_LAYOUT},
        {"MESSAGE_GET_ALLOWED_TRANS_TAB", MESSAGE_GET_ALLOWED_TRANS_TAB},
        {"MESSAGE_RECOVER_TRANS", MESSAGE_RECOVER_TRANS},
        {"MESSAGE_GET_HEALTH", MESSAGE_GET_HEALTH},
    };
    const Table table = DocTable("table: codes");
    ASSERT_EQ(table.size(), codes.size());
    for (const Row& row : table) {
        // Each documented name must be one of the known codes, and together with the size check
        // the page cannot list extra codes.
        ASSERT_EQ(codes.count(row.at(1)), 1u) << row.at(1);
        EXPECT_EQ(Number(row.at(0)), codes.at(row.at(1))) << row.at(1);
    }

    const Table printers = DocTable("table: printer-types");
    // Rows are indexed by enum value, so the page must list printer types in enum order, one row
    // per value up to ExternalEcr.
    ASSERT_EQ(printers.size(), static_cast<std::size_t>(PrinterKind::ExternalEcr) + 1);
    EXPECT_EQ(Number(printers[static_cast<int>(PrinterKind::None)].at(0)), 0);
    EXPECT_EQ(Number(printers[static_cast<int>(PrinterKind::ComPort)].at(0)), static_cast<long>(PrinterKind::ComPort));
    EXPECT_EQ(Number(printers[static_cast<int>(PrinterKind::Ethernet)].at(0)), static_cast<long>(PrinterKind::Ethernet));
    EXPECT_EQ(Number(printers[static_cast<int>(PrinterKind::ExternalEcr)].at(0)), static_cast<long>(PrinterKind::ExternalEcr));

    const Table link = DocTable("table: link-status");
    ASSERT_EQ(link.size(), 3u);
    EXPECT_EQ(Number(link[0].at(0)), kRcLinkOk);
    EXPECT_EQ(Number(link[1].at(0)), kRcLinkStopping);
    EXPECT_EQ(Number(link[2].at(0)), kRcLinkRunning);

    std::map<std::string, long> configStatus;
    for (const Row& row : DocTable("table: status-codes")) {
        // Only the configuration rows with a nonzero third column are kept; a missing row reads as
        // 0 through operator[] and then fails against the code.
        if (row.at(0).rfind("SEND CONFIGURATION", 0) == 0 && row.at(2) != "0") configStatus[row.at(0)] = Number(row.at(2));
    }
    EXPECT_EQ(configStatus["SEND CONFIGURATION GET"], kRcConfigReadFailed);
    EXPECT_EQ(configStatus["SEND CONFIGURATION SET"], kRcConfigWriteFailed);
}

// docs/remote-control.md has its own short table of the messages: the same codes.
TEST(ProtocolDoc, RemoteControlPageListsEveryCode) {
    std::set<long> reference;
    // Compared as sets, so order and repeats on either page do not matter, only that both carry
    // the same codes.
    for (const Row& row : DocTable("table: codes")) reference.insert(Number(row.at(0)));
    std::set<long> page;
    for (const Row& row : DocTable("table: codes", TB_REMOTE_CONTROL_DOC)) page.insert(Number(row.at(0)));
    EXPECT_EQ(page, reference);
}

// Every answer the page gives for START TRANS is one the server really gives.
TEST(ProtocolDoc, StartTransAnswersAreTheServersTexts) {
    // Uses the desktop program kind; the three payloads are a sale, the same sale again while the
    // first is still pending, and one cut to its first 16 bytes.
    TempDataDir dir(ProgramKind::Desktop);
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    std::vector<std::uint8_t> start(kRcStartTransSize, 0);
    std::memcpy(start.data(), "8810000000001250", 16);
    std::set<std::string> answers;
    for (const auto& payload : {start, start, std::vector<std::uint8_t>(start.begin(), start.begin() + 16)}) {
        const auto reply = Answer(MESSAGE_START_TRANS, payload);
        answers.insert(std::string(reply.begin(), reply.end()));
    }
    start[kRcReferenceOffset] = 'B';  // another sale while the first is pending: the desktop refuses
    const auto refused = Answer(MESSAGE_START_TRANS, start);
    answers.insert(std::string(refused.begin(), refused.end()));
    // Builds a zero-padded start request from text placed at the type, amount and reference
    // offsets, and records the reply's text.
    auto ask = [&](const char* type, const char* amount, const char* reference) {
        std::vector<std::uint8_t> payload(kRcStartTransSize, 0);
        std::memcpy(payload.data(), type, 4);
        std::memcpy(payload.data() + kRcAmountOffset, amount, std::strlen(amount));
        std::memcpy(payload.data() + kRcReferenceOffset, reference, std::strlen(reference));
        const auto reply = Answer(MESSAGE_START_TRANS, payload);
        answers.insert(std::string(reply.begin(), reply.end()));
    };
    // Empties the pending slot the way the serial side would, so the next request is not answered
    // as "already pending".
    auto pinpadTakes = [] {
        std::uint16_t type = 0;
        std::int32_t amount = 0;
        std::string reference;
        Requests().TakePendingTransaction(type, amount, reference);
    };
    // A type containing a space, an amount with a decimal point and a twelve-digit amount each
    // draw a reply of their own.
    ask("88 1", "1250", "T");
    ask("8810", "12.50", "A");
    ask("8810", "999999999999", "L");
    pinpadTakes();
    // The reference "USED" is sent again after its sale was taken, first with the same amount and
    // then with another.
    ask("8810", "1250", "USED");
    pinpadTakes();
    ask("8810", "999", "USED");
    const std::uint16_t sale = 0x8810;
    // Only 0x8810 is allowed from here on, so the 0x8860 request meets the allowed-transaction
    // table.
    Requests().SetAllowedTransactions(&sale, 1);
    ask("8860", "1250", "REFUND");
    {
        // While this limiter lives, one start more than kRcStartsPerMinute is sent, each with its
        // own reference and each taken at once.
        const RcStartLimit connection;
        for (int i = 0; i <= static_cast<int>(kRcStartsPerMinute); ++i) {
            ask("8810", "1250", ("C-" + std::to_string(i)).c_str());
            pinpadTakes();
        }
    }
    {
        JournalState& journal = JournalInspector::State(Journal());
        // Under the journal's lock, its room is set to the number of entries it already holds
        // before the start tagged FULL.
        std::lock_guard<std::mutex> guard(journal.lock);
        journal.keep = 1;
        journal.room = journal.transactions.list.size();
    }
    ask("8810", "1250", "FULL");
    const Table table = DocTable("table: start-answers");
    std::set<std::string> documented;
    for (const Row& row : table) documented.insert(row.at(0));
    // Set equality: every reply text produced above must be documented, and every documented
    // answer must have been produced.
    EXPECT_EQ(documented, answers);
}

TEST(ProtocolDoc, TransactionTypesAreTheHostsTable) {
    const Table table = DocTable("table: transaction-types");
    ASSERT_EQ(table.size(), 14u);
    for (const Row& row : table) {
        // Base 16 with std::stoul accepts the code with or without a "0x" prefix.
        const auto code = static_cast<std::uint16_t>(std::stoul(row.at(0), nullptr, 16));
        std::string name;
        // Both directions must agree: code to name as the page gives it, and name back to the same
        // code.
        TransactionTypeName(code, name);
        EXPECT_EQ(row.at(1), name) << row.at(0);
        EXPECT_EQ(TransactionTypeCode(row.at(1)), code) << row.at(1);
    }
}
