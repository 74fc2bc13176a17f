#pragma once
// The hand-over of one transaction from the cash register to the pinpad and of its
// result back, and the transaction-type table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline constexpr std::size_t kTransactionBlockSize = 360;
inline constexpr std::size_t kGsmNumberSize = 64;
inline constexpr std::size_t kReferenceSize = 64;
inline constexpr std::size_t kMaxAllowedTransactions = 16;
inline constexpr std::size_t kAllowedEntrySize = 36;
inline constexpr std::size_t kAllowedNameSize = 34;
// Fields of a TransactionBlock, both the one handed to the pinpad and its result block.
inline constexpr std::size_t kBlockAmountOffset = 12;
inline constexpr std::size_t kBlockTypeOffset = 16;
inline constexpr std::size_t kBlockReferenceOffset = 114;
inline constexpr std::size_t kAllowedTableSize = kMaxAllowedTransactions * kAllowedEntrySize;  // 576

using TransactionBlock = std::array<std::uint8_t, kTransactionBlockSize>;

// The block the host sends the pinpad for a taken transaction.
TransactionBlock MakeTransactionBlock(std::uint16_t typeCode, std::int32_t amount,
                                      const std::string& reference);
// A block counts as filled when it starts with the signature "13993".
bool IsFilledTransactionBlock(const std::uint8_t* block);

// TransactionTypeTable lookups: first match in table order. The name of an unknown code is
// empty; the code of an unknown name is 0. Names compare exactly (case-sensitive); a name
// cut to the 33 characters of an allowed-list entry also finds its code.
std::size_t TransactionTypeName(std::uint16_t code, std::string& name);
std::uint16_t TransactionTypeCode(const std::string& name);
// Every code of TransactionTypeTable, in table order.
std::vector<std::uint16_t> TransactionTypeCodes();

// AllowedTransactions: 16 entries of 36 bytes (uint16 code, 34-byte name) and a count.
struct AllowedTransactionTable {
    std::array<std::uint8_t, kAllowedTableSize> entries;
    std::int32_t count;
    // False until the pinpad's list arrives. A pinpad announces it once, when it starts: a host
    // started after it has no list, and an empty list is then no refusal of every type.
    bool announced;
};
