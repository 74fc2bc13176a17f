#pragma once
// The two COM ports tests/windows/com_pair.py joined for this test process (TB_COM_PAIR="a,b").

#include <cstdlib>
#include <optional>
#include <string>

struct ComPair {
    int first;
    int second;
};

// Empty when the test was not started through com_pair.py.
inline std::optional<ComPair> JoinedComPair() {
    const char* pair = std::getenv("TB_COM_PAIR");
    if (pair == nullptr) return std::nullopt;
    const std::string text = pair;
    const auto comma = text.find(',');
    return ComPair{std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))};
}
