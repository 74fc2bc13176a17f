#pragma once
// A machine setting that holds a whole number within bounds, with the value taken without it.

#include <string>

struct NumberSetting {
    const char* name;
    long fallback;
    long least;
    long most;
};

// What is wrong with the setting's text, in the words the log uses; empty when it is missing
// or a number within the bounds.
std::string NumberSettingProblem(const NumberSetting& setting, const std::string& text);

// The setting from the machine settings; its fallback when missing, and when malformed after
// logging why.
long ReadNumberSetting(const NumberSetting& setting);
