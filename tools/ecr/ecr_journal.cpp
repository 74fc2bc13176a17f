/*
 * Lists the transactions of a journal file for a person and as JSON. FindJournalFile picks the
 * file, and ReadJournalTransactions checks its header, decodes its records and replays them in
 * order with ApplyJournalRecord. ListJournal turns each rebuilt transaction into a text line
 * through Line and an object through Json. Both views share Describe, which decodes the stored
 * pinpad result block only when it has the expected size.
 */
#include "ecr_journal.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/program.h"
#include "config/data_directory.h"
#include "config/data_directory_platform.h"
#include "config/time_stamp.h"
#include "ecr_commands.h"
#include "ecr_result.h"
#include "journal/journal.h"
#include "journal/journal_records.h"
#include "journal/journal_transactions.h"

namespace {

std::string TimeText(std::int64_t ms) {
    // A zero start time gives an empty string, which Json writes as "".
    if (ms == 0) return "";
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm local = LocalCalendarTime(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

struct Described {
    std::string outcome;
    std::string responseCode;
};

Described Describe(const JournalTransaction& t) {
    Described described;
    // A result of any other size, including none, leaves outcome empty. Line and Json then omit
    // the outcome, response code and result hex.
    if (t.result.size() != kRcResultBlockSize) return described;
    std::array<std::uint8_t, kRcResultBlockSize> block{};
    std::copy(t.result.begin(), t.result.end(), block.begin());
    const ResultFields fields = DecodeResult(block);
    described.outcome = fields.outcome == SaleOutcome::Approved ? "approved"
                        : fields.outcome == SaleOutcome::Declined ? "declined" : "unknown";
    described.responseCode = fields.responseCode;
    return described;
}

std::string Line(const JournalTransaction& t) {
    char head[96];
    // The fixed-width head keeps columns aligned. Id 7, type 0x1A and amount 1250 give "     7
    // <time> 001A       1250 ". The amount is the raw journal value, not currency units.
    std::snprintf(head, sizeof head, "%6llu %s %04X %10d ", static_cast<unsigned long long>(t.id),
                  TimeText(t.startMs).c_str(), t.typeCode, t.amount);
    std::string line = head + (t.orphan ? std::string("(no start)") : t.reference) + "  " + JournalStateText(t.state);
    const Described described = Describe(t);
    if (!described.outcome.empty()) line += " " + described.outcome + " (" + described.responseCode + ")";
    // Delivery is reported only for transactions in the Result state.
    if (t.state == JournalTransactionState::Result) line += t.delivered ? ", delivered" : ", not delivered";
    if (!t.ticket.empty()) line += ", ticket " + std::to_string(t.ticket.size()) + " bytes";
    return line;
}

std::string Json(const JournalTransaction& t) {
    const Described described = Describe(t);
    char type[8];
    std::snprintf(type, sizeof type, "%04X", t.typeCode);
    std::string json = "{\"id\":" + std::to_string(t.id) + ",\"started\":" + JsonString(TimeText(t.startMs)) +
                       ",\"type\":" + JsonString(type) + ",\"amount\":" + std::to_string(t.amount) +
                       ",\"reference\":" + JsonString(t.reference) + ",\"orphan\":" + (t.orphan ? "true" : "false") +
                       ",\"gsm_number\":" + (t.gsmPresent ? "true" : "false") + ",\"state\":" +
                       JsonString(JournalStateText(t.state)) + ",\"delivered\":" + (t.delivered ? "true" : "false");
    if (!described.outcome.empty()) {
        json += ",\"outcome\":" + JsonString(described.outcome) + ",\"response_code\":" +
                JsonString(described.responseCode) + ",\"result\":" + JsonString(HexText(t.result.data(), t.result.size()));
    }
    json += ",\"ticket_size\":" + std::to_string(t.ticket.size()) + "}";
    return json;
}

}  // namespace

std::string FindJournalFile() {
    // A non-empty TERMBRIDGE_REGISTRY goes straight to the data-directory lookup and skips the
    // search below.
    const char* registry = std::getenv("TERMBRIDGE_REGISTRY");
    if (registry != nullptr && *registry != '\0') return DataFilePath(kJournalFileName);
    const ProgramKind own = Program().kind;
    std::string found;
    // Each program's machine settings name its data directory; none is created by looking.
    for (const ProgramKind kind : {ProgramKind::Desktop, ProgramKind::Service}) {
        // DataDirectorySetting reads the setting of whichever program kind is current, so the kind
        // is switched for each lookup and put back afterwards. Desktop comes first and found is
        // set only once, so the desktop's journal wins when both exist.
        SetProgramKind(kind);
        const std::string directory = DataDirectorySetting();
        std::error_code error;
        const std::filesystem::path path = std::filesystem::path(directory) / kJournalFileName;
        // The error_code form keeps exists from throwing; a path that cannot be checked counts as
        // absent.
        if (found.empty() && !directory.empty() && std::filesystem::exists(path, error)) found = path.string();
    }
    SetProgramKind(own);
    // With neither file present, the current program's data-directory path is returned whether or
    // not a journal is there.
    return found.empty() ? DataFilePath(kJournalFileName) : found;
}

bool ReadJournalTransactions(const std::string& path, JournalTransactions& transactions, std::size_t& setAside,
                             std::string& error) {
    std::string contents;
    if (!ReadJournalFile(path, contents, error)) {
        error = path + ": " + error;
        return false;
    }
    std::uint32_t format = 0;
    if (CheckJournalHeader(contents, format) == JournalHeaderCheck::Unknown) {
        error = path + " is not a journal of a format this program reads";
        return false;
    }
    std::vector<JournalRecord> records;
    // A file shorter than the header is not decoded, so records stays empty and nothing is set
    // aside. Otherwise SetAsideBytes counts the damaged bytes that DecodeJournalRecords left
    // behind.
    setAside = contents.size() < kJournalHeaderSize ? 0 : SetAsideBytes(DecodeJournalRecords(contents, records));
    for (const JournalRecord& record : records) ApplyJournalRecord(transactions, record);
    return true;
}

int ListJournal(const std::vector<std::string>& args, EcrReport& report) {
    if (args.size() > 1) {
        report.Text("error", "Error", "journal takes at most one FILE");
        return kExitUsage;
    }
    const std::string path = args.empty() ? FindJournalFile() : args[0];
    JournalTransactions transactions;
    std::size_t setAside = 0;
    std::string error;
    if (!ReadJournalTransactions(path, transactions, setAside, error)) {
        report.Text("error", "Error", error);
        return kExitFailed;
    }

    report.Text("file", "Journal", path);
    report.Number("transactions", "Transactions", static_cast<long long>(transactions.list.size()));
    if (setAside > 0) report.Number("damaged_tail", "Damaged (bytes set aside)", static_cast<long long>(setAside));
    std::vector<std::string> lines;
    std::string json = "[";
    for (const JournalTransaction& t : transactions.list) {
        lines.push_back(Line(t));
        // json.size() > 1 means something already follows "[", so every object but the first is
        // preceded by a comma.
        json += (json.size() > 1 ? "," : "") + Json(t);
    }
    report.Structured("list", lines, json + "]");
    return kExitOk;
}
