#pragma once
// LOG_MAX_SIZE of the machine settings: how large the log may grow before it is rotated.

#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::uint64_t kDefaultLogSizeCap = 50ull * 1024 * 1024;

// Bytes, or a number with K, M or G (powers of 1024); 0 = no limit. Nothing for anything else.
std::optional<std::uint64_t> ParseLogSize(const std::string& text);
