/*
 * Builds the report of one local calendar day from a journal file. ReportDay parses the arguments,
 * turns the date into a millisecond range with DayBounds, reads and rebuilds the journal's
 * transactions, and hands them with that range to CountDay. The resulting DayTotals then go one of
 * two ways: straight to standard output as CSV through PrintCsv, or into the EcrReport through
 * Describe for text or JSON. Times are shown as local clock time, and amounts in hundredths pass
 * through CurrencyUnits.
 */
#include "ecr_day_report.h"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "config/time_stamp.h"
#include "ecr_commands.h"
#include "ecr_journal.h"
#include "requests/day_totals.h"
#include "requests/transaction.h"

namespace {

struct DayArgs {
    std::string date;  // YYYY-MM-DD, local
    bool csv = false;
    std::string file;
};

std::string Today() {
    const std::tm local = LocalCalendarTime(std::time(nullptr));
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// --day may stand alone, or take the next argument as its date when that argument does not start
// with "--". So "--day --csv" leaves the date empty and Today fills it in. A trailing "--file"
// with no value falls to the error branch.
bool ParseDayArgs(const std::vector<std::string>& args, DayArgs& out, std::string& error) {
    bool day = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--day") {
            day = true;
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) out.date = args[++i];
        } else if (args[i] == "--csv") {
            out.csv = true;
        } else if (args[i] == "--file" && i + 1 < args.size()) {
            out.file = args[++i];
        } else {
            error = "report takes --day [YYYY-MM-DD] [--csv] [--file FILE], not " + args[i];
            return false;
        }
    }
    if (!day) {
        error = "report needs --day";
        return false;
    }
    // The date string is not checked here; DayBounds rejects a malformed one later.
    if (out.date.empty()) out.date = Today();
    return true;
}

// Local midnight of the date and of the day after, in milliseconds; false for no date.
bool DayBounds(const std::string& date, std::int64_t& from, std::int64_t& to) {
    // sscanf returns 4 when anything follows the day, so "2024-05-07x" is rejected along with
    // short or non-numeric dates.
    int year = 0, month = 0, day = 0;
    char end = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 || month < 1 || month > 12 ||
        day < 1 || day > 31) {
        return false;
    }
    std::tm start{};
    start.tm_year = year - 1900;
    start.tm_mon = month - 1;
    start.tm_mday = day;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so a day with a clock
    // change spans 23 or 25 hours rather than a fixed 24.
    start.tm_isdst = -1;
    std::tm next = start;
    // mktime normalises the day past a month or year end: the 31st of December plus one becomes
    // the first of January of the next year.
    next.tm_mday += 1;
    const std::time_t first = std::mktime(&start);
    const std::time_t after = std::mktime(&next);
    if (first == -1 || after == -1) return false;
    // from is the day's own midnight and to is the next day's, both in milliseconds like the
    // transaction times.
    from = static_cast<std::int64_t>(first) * 1000;
    to = static_cast<std::int64_t>(after) * 1000;
    return true;
}

// When TransactionTypeName leaves name empty, the code shows as four upper-case hex digits, e.g.
// 26 becomes "001A".
std::string TypeName(std::uint16_t code) {
    std::string name;
    TransactionTypeName(code, name);
    if (!name.empty()) return name;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", code);
    return hex;
}

std::string OutcomeName(DayOutcome outcome) {
    switch (outcome) {
        case DayOutcome::Approved: return "approved";
        case DayOutcome::Declined: return "declined";
        case DayOutcome::Unknown: break;
    }
    return "unknown";
}

std::string Clock(std::int64_t ms) {
    const std::tm local = LocalCalendarTime(static_cast<std::time_t>(ms / 1000));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// A field as a spreadsheet reads it back: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // Inner quotes are doubled inside the surrounding ones, so a"b becomes "a""b".
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Each transaction is one "transaction" row with count 1. Each type then adds three "total" rows,
// one per outcome even when its count is zero. Total rows leave time, reference, response code and
// delivered empty, so every row keeps the header's eleven columns.
void PrintCsv(const std::string& date, const DayTotals& day) {
    std::cout << "record,date,time,type,type_code,count,amount,reference,outcome,response_code,delivered\n";
    char code[8];
    for (const DayTransaction& t : day.transactions) {
        std::snprintf(code, sizeof code, "%04X", t.typeCode);
        std::cout << "transaction," << date << "," << Clock(t.timeMs) << "," << CsvField(TypeName(t.typeCode)) << ","
                  << code << ",1," << CurrencyUnits(t.amount) << "," << CsvField(t.reference) << ","
                  << OutcomeName(t.outcome) << "," << CsvField(t.responseCode) << "," << (t.delivered ? "yes" : "no")
                  << "\n";
    }
    for (const DayTypeTotals& type : day.types) {
        std::snprintf(code, sizeof code, "%04X", type.typeCode);
        const struct {
            const char* outcome;
            int count;
            std::int64_t amount;
        } rows[] = {{"approved", type.approved, type.approvedAmount},
                    {"declined", type.declined, type.declinedAmount},
                    {"unknown", type.unknown, type.unknownAmount}};
        for (const auto& row : rows) {
            std::cout << "total," << date << ",," << CsvField(TypeName(type.typeCode)) << "," << code << "," << row.count
                      << "," << CurrencyUnits(row.amount) << ",," << row.outcome << ",,\n";
        }
    }
}

// Each transaction becomes one plain line and each type one totals line. The unknown-outcome part
// appears only when that type has any, and a day with no types still shows one totals line.
void Describe(const std::string& path, const std::string& date, const DayTotals& day, EcrReport& report) {
    report.Text("file", "Journal", path);
    report.Text("date", "Day", date);
    std::vector<std::string> lines;
    for (const DayTransaction& t : day.transactions) {
        std::string line = Clock(t.timeMs) + "  " + TypeName(t.typeCode) + "  " + CurrencyUnits(t.amount) + "  " +
                           t.reference + "  " + OutcomeName(t.outcome);
        if (!t.responseCode.empty()) line += " (" + t.responseCode + ")";
        lines.push_back(line);
    }
    report.Lines("transactions", lines);
    std::vector<std::string> totals;
    for (const DayTypeTotals& type : day.types) {
        std::string line = TypeName(type.typeCode) + ": " + std::to_string(type.approved) + " approved " +
                           CurrencyUnits(type.approvedAmount) + ", " + std::to_string(type.declined) + " declined " +
                           CurrencyUnits(type.declinedAmount);
        if (type.unknown > 0) {
            line += ", " + std::to_string(type.unknown) + " outcome unknown " + CurrencyUnits(type.unknownAmount);
        }
        totals.push_back(line);
    }
    if (totals.empty()) totals.emplace_back("no card transactions");
    report.Lines("totals", totals);
}

}  // namespace

// The magnitude is taken in unsigned arithmetic, so the most negative long long also has a
// positive counterpart. For example, -1250 gives "-12.50" and 5 gives "0.05".
std::string CurrencyUnits(long long hundredths) {
    const bool negative = hundredths < 0;
    const unsigned long long value = negative ? 0ULL - static_cast<unsigned long long>(hundredths) : hundredths;
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%02llu", negative ? "-" : "", value / 100, value % 100);
    return text;
}

// printed becomes true only on the CSV path, where output has already gone to standard output and
// nothing was added to report. Argument errors return kExitUsage; an unreadable or foreign journal
// returns kExitFailed.
int ReportDay(const std::vector<std::string>& args, EcrReport& report, bool& printed) {
    printed = false;
    DayArgs day;
    std::string error;
    std::int64_t from = 0, to = 0;
    if (!ParseDayArgs(args, day, error)) {
        report.Text("error", "Error", error);
        return kExitUsage;
    }
    if (!DayBounds(day.date, from, to)) {
        report.Text("error", "Error", "the day is YYYY-MM-DD, not " + day.date);
        return kExitUsage;
    }
    const std::string path = day.file.empty() ? FindJournalFile() : day.file;
    JournalTransactions transactions;
    std::size_t setAside = 0;
    if (!ReadJournalTransactions(path, transactions, setAside, error)) {
        report.Text("error", "Error", error);
        return kExitFailed;
    }
    const DayTotals totals =
        CountDay(std::vector<JournalTransaction>(transactions.list.begin(), transactions.list.end()), from, to);
    if (day.csv) {
        PrintCsv(day.date, totals);
        printed = true;
        return kExitOk;
    }
    Describe(path, day.date, totals, report);
    // Damaged bytes are noted only in report mode, since the CSV path has already returned.
    if (setAside > 0) report.Number("damaged_tail", "Damaged (bytes set aside)", static_cast<long long>(setAside));
    return kExitOk;
}
