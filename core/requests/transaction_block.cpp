/*
 * Builds the block handed to the pinpad for a taken transaction, and recognises a filled block by
 * its leading signature.
 */
#include <algorithm>
#include <cstring>

#include "transaction.h"

#include "common/fixed_field.h"
#include "common/little_endian.h"

namespace {

constexpr char kSignature[] = "13993";  // stored with its NUL
constexpr std::uint16_t kBlockMarker = 0x8800;
constexpr std::size_t kMarkerOffset = 6;

}  // namespace

TransactionBlock MakeTransactionBlock(std::uint16_t typeCode, std::int32_t amount, const std::string& reference) {
    TransactionBlock block{};
    // sizeof counts the NUL, so six bytes are written; the filled check compares only the five
    // characters.
    std::memcpy(block.data(), kSignature, sizeof kSignature);
    WriteUint16Le(kBlockMarker, block.data() + kMarkerOffset);
    WriteInt32Le(amount, block.data() + kBlockAmountOffset);
    WriteUint16Le(typeCode, block.data() + kBlockTypeOffset);
    // The reference field runs to the end of the block: 360 - 114 = 246 bytes.
    CopyToField(reinterpret_cast<char*>(block.data() + kBlockReferenceOffset),
                kTransactionBlockSize - kBlockReferenceOffset, reference);
    return block;
}

bool IsFilledTransactionBlock(const std::uint8_t* block) {
    return std::memcmp(block, kSignature, sizeof kSignature - 1) == 0;
}
