#pragma once
// Texts in the fixed-size fields of the configuration record, pinpad payloads and
// remote-control blocks: NUL-terminated when shorter than the field, zeros behind.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Copies text into the field, cut to leave room for the NUL; the rest of the field is zero.
inline void CopyToField(char* field, std::size_t fieldSize, std::string_view text) {
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

// The text of a field up to its first NUL; a field without one is read to its end, never beyond.
inline std::string FieldText(const char* field, std::size_t fieldSize) {
    return std::string(field, std::find(field, field + fieldSize, '\0'));
}
