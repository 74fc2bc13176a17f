#include "card_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char kMask = '*';
constexpr std::size_t kMinPan = 13;
constexpr std::size_t kMaxPan = 19;
constexpr std::size_t kKeptFirst = 6;
constexpr std::size_t kKeptLast = 4;
// Expiry date and service code: what makes "<PAN>=" track data and not an assignment.
constexpr std::size_t kMinTrackTail = 7;
constexpr std::size_t kMaxTrack1Name = 26;
constexpr std::size_t kPinBlockDigits = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The digits of a candidate, as positions in the text.
using Digits = std::vector<std::size_t>;

bool PassesLuhn(const char* text, const Digits& digits, std::size_t begin, std::size_t end) {
    int sum = 0;
    bool doubled = false;
    for (std::size_t i = end; i-- > begin;) {
        int value = text[digits[i]] - '0';
        if (doubled && (value *= 2) > 9) value -= 9;
        sum += value;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// Issuer numbers start with 1 only for 15-digit cards; a millisecond time has 13 digits.
bool PanShaped(const char* text, const Digits& digits, std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    if (count < kMinPan || count > kMaxPan) return false;
    const char first = text[digits[begin]];
    return first != '0' && (first != '1' || count == 15);
}

bool IsPan(const char* text, const Digits& digits, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsDigit(text[digits[i]])) return false;  // masked already
    }
    return PanShaped(text, digits, begin, end) && PassesLuhn(text, digits, begin, end);
}

void MaskPan(char* text, const Digits& digits, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin + kKeptFirst; i + kKeptLast < end; ++i) text[digits[i]] = kMask;
}

void MaskRange(char* text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) text[i] = kMask;
}

std::size_t DigitRunEnd(const char* text, std::size_t size, std::size_t at) {
    while (at < size && IsDigit(text[at])) ++at;
    return at;
}

Digits Positions(std::size_t begin, std::size_t end) {
    Digits digits;
    for (std::size_t i = begin; i < end; ++i) digits.push_back(i);
    return digits;
}

// Track 2: the account number, '=' (or 'D' when packed), then expiry, service code and
// discretionary data. Returns the end of the track, or 0 when there is none at the run.
std::size_t MaskTrack2(char* text, std::size_t size, std::size_t begin, std::size_t end) {
    if (end >= size || (text[end] != '=' && text[end] != 'D')) return 0;
    const std::size_t tailEnd = DigitRunEnd(text, size, end + 1);
    const Digits digits = Positions(begin, end);
    if (tailEnd - end - 1 < kMinTrackTail || !PanShaped(text, digits, 0, digits.size())) return 0;
    MaskPan(text, digits, 0, digits.size());
    MaskRange(text, end + 1, tailEnd);
    return tailEnd;
}

// Track 1: 'B', the account number, '^', the cardholder's name, '^', then expiry, service code
// and discretionary data up to the end sentinel. Returns the end of the track, or 0.
std::size_t MaskTrack1(char* text, std::size_t size, std::size_t begin, std::size_t end) {
    if (begin == 0 || Upper(text[begin - 1]) != 'B' || end >= size || text[end] != '^') return 0;
    std::size_t nameEnd = end + 1;
    while (nameEnd < size && text[nameEnd] != '^' && nameEnd - end <= kMaxTrack1Name + 1) ++nameEnd;
    if (nameEnd >= size || text[nameEnd] != '^') return 0;
    const Digits digits = Positions(begin, end);
    if (!PanShaped(text, digits, 0, digits.size())) return 0;
    MaskPan(text, digits, 0, digits.size());
    MaskRange(text, end + 1, nameEnd);
    std::size_t tailEnd = nameEnd + 1;
    while (tailEnd < size && text[tailEnd] != '?' && static_cast<unsigned char>(text[tailEnd]) >= 0x20 &&
           static_cast<unsigned char>(text[tailEnd]) < 0x7F) {
        ++tailEnd;
    }
    MaskRange(text, nameEnd + 1, tailEnd);
    return tailEnd;
}

// Digit groups joined by single spaces or dashes, as card numbers are printed. The longest
// run of whole groups from each group on that is a card number is masked.
bool MaskGroupedPans(char* text, const std::vector<std::pair<std::size_t, std::size_t>>& groups) {
    Digits digits;
    std::vector<std::size_t> groupStart;
    for (const auto& [begin, end] : groups) {
        groupStart.push_back(digits.size());
        for (std::size_t i = begin; i < end; ++i) digits.push_back(i);
    }
    groupStart.push_back(digits.size());
    bool masked = false;
    for (std::size_t first = 0; first < groups.size();) {
        std::size_t found = 0;
        for (std::size_t last = first + 1; last <= groups.size(); ++last) {
            if (groupStart[last] - groupStart[first] > kMaxPan) break;
            if (IsPan(text, digits, groupStart[first], groupStart[last])) found = last;
        }
        if (found == 0) {
            ++first;
            continue;
        }
        MaskPan(text, digits, groupStart[first], groupStart[found]);
        masked = true;
        first = found;
    }
    return masked;
}

bool MaskPans(char* text, std::size_t size) {
    bool masked = false;
    std::size_t at = 0;
    while (at < size) {
        if (!IsDigit(text[at]) || (at > 0 && IsDigit(text[at - 1]))) {
            ++at;
            continue;
        }
        const std::size_t runEnd = DigitRunEnd(text, size, at);
        std::size_t trackEnd = MaskTrack1(text, size, at, runEnd);
        if (trackEnd == 0) trackEnd = MaskTrack2(text, size, at, runEnd);
        if (trackEnd != 0) {
            masked = true;
            at = trackEnd;
            continue;
        }
        std::vector<std::pair<std::size_t, std::size_t>> groups{{at, runEnd}};
        while (groups.back().second + 1 < size) {
            const std::size_t separator = groups.back().second;
            if ((text[separator] != ' ' && text[separator] != '-') || !IsDigit(text[separator + 1])) break;
            groups.emplace_back(separator + 1, DigitRunEnd(text, size, separator + 1));
        }
        masked |= MaskGroupedPans(text, groups);
        at = groups.back().second;
    }
    return masked;
}

bool LabelAt(const char* text, std::size_t size, std::size_t at, const char* label) {
    const std::size_t length = std::strlen(label);
    if (size - at < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Upper(text[at + i]) != label[i]) return false;
    }
    return true;
}

std::size_t SkipSeparators(const char* text, std::size_t size, std::size_t at) {
    while (at < size && (text[at] == ' ' || text[at] == '_' || text[at] == '-' || text[at] == ':' || text[at] == '=')) {
        ++at;
    }
    return at;
}

// "PIN block: 0123456789ABCDEF", "PINBLOCK=...", "pin_blk ...": the 16 digits after the label.
bool MaskPinBlocks(char* text, std::size_t size) {
    bool masked = false;
    for (std::size_t at = 0; at + 3 <= size; ++at) {
        if (!LabelAt(text, size, at, "PIN") || (at > 0 && IsLetter(text[at - 1]))) continue;
        std::size_t value = SkipSeparators(text, size, at + 3);
        if (LabelAt(text, size, value, "BLOCK")) value = SkipSeparators(text, size, value + 5);
        else if (LabelAt(text, size, value, "BLK")) value = SkipSeparators(text, size, value + 3);
        std::size_t end = value;
        while (end < size && IsHexDigit(text[end])) ++end;
        if (end - value != kPinBlockDigits) continue;
        MaskRange(text, value, end);
        masked = true;
        at = end;
    }
    return masked;
}

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    return Upper(c) - 'A' + 10;
}

// "3x3x3x...": digits as text, judged byte by byte already; packed digits are no text.
bool LooksLikeTextDigits(const char* digits, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin + (begin % 2); i + 1 < end; i += 2) {
        if (digits[i] != '3') return false;
    }
    return true;
}

// A packed card number ending where its run of digits ends (before the 'F' that pads it, or the
// 'D' of track 2); masked when there is one.
bool MaskPackedPanAtRunEnd(char* digits, std::size_t size, std::size_t begin, std::size_t end) {
    for (std::size_t count = std::min(kMaxPan, end - begin); count >= kMinPan; --count) {
        const Digits window = Positions(end - count, end);
        if (LooksLikeTextDigits(digits, end - count, end) || !IsPan(digits, window, 0, count)) continue;
        MaskPan(digits, window, 0, count);
        MaskTrack2(digits, size, end - count, end);
        return true;
    }
    return false;
}

// Card numbers packed two digits a byte show in a dump as runs of decimal digits. The run may
// hold other fields in front (a length) or on either side, so after the likeliest place, at the
// run's end, every window that starts on a byte is tried.
bool MaskPackedPans(char* digits, std::size_t size) {
    bool masked = false;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t runEnd = DigitRunEnd(digits, size, at);
        if (runEnd - at >= kMinPan && MaskPackedPanAtRunEnd(digits, size, at, runEnd)) {
            masked = true;
        } else {
            for (std::size_t begin = at + (at % 2); begin + kMinPan <= runEnd; begin += 2) {
                const Digits window = Positions(begin, std::min(runEnd, begin + kMaxPan));
                for (std::size_t count = window.size(); count >= kMinPan; --count) {
                    if (LooksLikeTextDigits(digits, begin, begin + count) || !IsPan(digits, window, 0, count)) continue;
                    MaskPan(digits, window, 0, count);
                    masked = true;
                    break;
                }
            }
        }
        at = runEnd == at ? at + 1 : runEnd;
    }
    return masked;
}

}  // namespace

bool MaskCardData(char* text, std::size_t size) {
    const bool pinBlocks = MaskPinBlocks(text, size);
    return MaskPans(text, size) || pinBlocks;
}

std::string MaskedCardData(std::string text) {
    MaskCardData(text.data(), text.size());
    return text;
}

bool MaskCardDataInHex(char* digits, std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < size && IsHexDigit(digits[i]) && IsHexDigit(digits[i + 1]); i += 2) {
        bytes.push_back(static_cast<char>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
    }
    std::string masked = bytes;
    bool changed = MaskCardData(masked.data(), masked.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (masked[i] != bytes[i]) digits[2 * i] = digits[2 * i + 1] = kMask;
    }
    WipeBytes(bytes.data(), bytes.size());
    WipeBytes(masked.data(), masked.size());
    changed |= MaskPackedPans(digits, size);
    return changed;
}

void WipeBytes(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}
