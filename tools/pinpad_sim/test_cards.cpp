/*
 * Supplies five fixed test cards and writes their data into the request, result block and ticket
 * that a card-reading pinpad would produce. Cards are built once, on first use, and handed out in
 * turn by sale number. The request gets tagged fields: the card number as text, track 2 packed as
 * BCD and the PIN block.
 */
#include "test_cards.h"

#include <cstring>
#include <vector>

namespace {

// Byte positions inside the result block where the card number and track 2 are written.
constexpr std::size_t kCardNumberOffset = 40;
constexpr std::size_t kTrack2Offset = 200;
constexpr std::size_t kTrack2Field = 40;

TestCard MakeCard(const std::string& pan, std::uint8_t pinSeed) {
    TestCard card;
    card.pan = pan;
    card.track1 = "%B" + pan + "^TEST/CARDHOLDER^251210100000?";
    card.track2 = ";" + pan + "=251210100000?";
    // Byte i is seed * 37 + i * 29 + 0x5A modulo 256; seed 1 gives 0x7F, then 0x9C.
    for (std::uint8_t i = 0; i < 8; ++i) card.pinBlock.push_back(static_cast<std::uint8_t>(pinSeed * 37 + i * 29 + 0x5A));
    return card;
}

const std::vector<TestCard>& Cards() {
    // The card schemes' published test numbers: no account stands behind them.
    static const std::vector<TestCard> cards{
        MakeCard("4111111111111111", 1), MakeCard("5555555555554444", 2), MakeCard("378282246310005", 3),
        MakeCard("6011111111111117", 4), MakeCard("4012888888881881", 5),
    };
    return cards;
}

// Track 2 between its sentinels, two digits a byte, '=' as the nibble D, padded with F.
Bytes PackedTrack2(const std::string& track2) {
    // Drops the first and last characters. The 16-digit cards give 29 characters, which are padded
    // to 30 and packed into 15 bytes, the first of them 0x41.
    std::string digits = track2.substr(1, track2.size() - 2);
    for (char& c : digits) c = c == '=' ? 'D' : c;
    if (digits.size() % 2 != 0) digits += 'F';
    Bytes packed;
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); };
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        packed.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    }
    return packed;
}

// Tag byte, one length byte, then the value; a 16-digit card number gives 'P', 0x10 and the 16
// digits.
void AppendField(Bytes& out, char tag, const Bytes& value) {
    out.push_back(static_cast<std::uint8_t>(tag));
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

const TestCard& TestCardForSale(int number) {
    const std::vector<TestCard>& cards = Cards();
    // Sale 1 takes the first card and sale 6 takes it again.
    return cards[static_cast<std::size_t>(number - 1) % cards.size()];
}

Bytes CardAuthorisationRequest(const TestCard& card) {
    Bytes request = AuthorisationRequest();
    request.resize(request.size() - 2);  // without its CR LF
    for (const char c : std::string("0200  ")) request.push_back(static_cast<std::uint8_t>(c));
    AppendField(request, 'P', Bytes(card.pan.begin(), card.pan.end()));
    AppendField(request, 'T', PackedTrack2(card.track2));
    AppendField(request, 'K', card.pinBlock);
    request.push_back('\r');
    request.push_back('\n');
    return request;
}

Bytes WithCardData(Bytes resultBlock, const TestCard& card) {
    // Copies the number with its terminating zero. Track 2 is cut at 40 bytes, so one of 31
    // characters keeps its zero, while one of 40 or more has none.
    std::memcpy(resultBlock.data() + kCardNumberOffset, card.pan.c_str(), card.pan.size() + 1);
    std::memcpy(resultBlock.data() + kTrack2Offset, card.track2.c_str(),
                std::min(card.track2.size() + 1, kTrack2Field));
    return resultBlock;
}

Bytes WithCardLine(const Bytes& ticketRecords, const TestCard& card) {
    std::string grouped;
    for (std::size_t i = 0; i < card.pan.size(); ++i) {
        if (i > 0 && i % 4 == 0) grouped += ' ';
        grouped += card.pan[i];
    }
    const std::string line = "CARD " + grouped;
    // A leading byte 1 and the line length; "CARD 4111 1111 1111 1111" is 24 characters, giving
    // {1, 24}. The record goes ahead of the existing ones.
    Bytes records{1, static_cast<std::uint8_t>(line.size())};
    records.insert(records.end(), line.begin(), line.end());
    records.insert(records.end(), ticketRecords.begin(), ticketRecords.end());
    return records;
}

// Two uppercase digits per byte, high nibble first, so 0x7F gives "7F".
std::string HexText(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}
