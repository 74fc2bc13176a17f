#pragma once
// The pinpad's display text as the service keeps it for remote-control clients:
// 7 lines of 21 bytes, each up to 20 characters and a NUL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kScreenLines = 7;
inline constexpr std::size_t kScreenLineSize = 21;
inline constexpr std::size_t kScreenLayoutSize = kScreenLines * kScreenLineSize;  // 147

using ScreenLayoutBytes = std::array<std::uint8_t, kScreenLayoutSize>;
