#pragma once
// The card-data guard: every text or byte string that came from a pinpad, a payment host or a
// cash register passes here before it reaches a file, a log line or a reply. Masking keeps the
// length, so frames, result blocks and ticket records keep their layout; '*' stands for every
// masked character.
//
// Masked: a primary account number (13 to 19 digits passing the Luhn check, whole or grouped by
// single spaces or dashes) keeps its first 6 and last 4 digits; track 2 ("PAN=YYMM...", also
// with 'D' as packed terminals write it) and track 1 ("B<PAN>^NAME^YYMM...") keep only those
// 10 digits and their separators; a PIN block (16 hex digits after a "PIN" label) goes whole.
// Left as they are: amounts, dates, references, Luhn-invalid numbers, 13-digit millisecond
// times (no card number starts with 1 and has 13 digits), runs of more than 19 digits.

#include <cstddef>
#include <cstdint>
#include <string>

// True when something was masked.
bool MaskCardData(char* text, std::size_t size);
inline bool MaskCardData(std::uint8_t* bytes, std::size_t size) {
    return MaskCardData(reinterpret_cast<char*>(bytes), size);
}
std::string MaskedCardData(std::string text);

// Hex digits of a dump ("34313131..."): masks the digit pairs whose bytes hold card data as
// text, and card numbers packed as decimal digits (BCD) in the digits themselves.
bool MaskCardDataInHex(char* digits, std::size_t size);

// Clears memory that held card data or a secret; the compiler may not drop it as a dead store.
void WipeBytes(void* data, std::size_t size);
