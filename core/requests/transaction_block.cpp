#include <algorithm>
#include <cstring>

#include "transaction.h"

#include "common/little_endian.h"

namespace {

constexpr char kSignature[] = "13993";  // stored with its NUL
constexpr std::uint16_t kBlockMarker = 0x8800;
constexpr std::size_t kMarkerOffset = 6;
constexpr std::size_t kAmountOffset = kBlockAmountOffset;
constexpr std::size_t kTypeOffset = kBlockTypeOffset;
constexpr std::size_t kReferenceOffset = kBlockReferenceOffset;

}  // namespace

TransactionBlock MakeTransactionBlock(std::uint16_t typeCode, std::int32_t amount, const std::string& reference) {
    TransactionBlock block{};
    std::memcpy(block.data(), kSignature, sizeof kSignature);
    WriteUint16Le(kBlockMarker, block.data() + kMarkerOffset);
    WriteInt32Le(amount, block.data() + kAmountOffset);
    WriteUint16Le(typeCode, block.data() + kTypeOffset);
    // The reference field keeps room for its NUL.
    const std::size_t length = std::min(reference.size(), kTransactionBlockSize - kReferenceOffset - 1);
    std::memcpy(block.data() + kReferenceOffset, reference.data(), length);
    return block;
}

bool IsFilledTransactionBlock(const std::uint8_t* block) {
    return std::memcmp(block, kSignature, sizeof kSignature - 1) == 0;
}
