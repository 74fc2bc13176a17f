#pragma once
// The host's health in a few items: is the pinpad talking, is the printer there, does this
// instance hold the remote-control port, can it write its data directory, is its configuration
// sound, can it write its log; does its journal keep every sale on disk.

#include <chrono>
#include <string>
#include <vector>

struct HealthItem {
    std::string name;   // "pinpad link"
    std::string state;  // "talking, last frame 2 s ago"
    bool ok;
};

// A link is talking while its last frame is no older than this; the pinpad polls far more often.
inline constexpr std::chrono::seconds kTalkingWindow{15};

// True while the link is up and its last frame is recent.
bool LinkTalking();

std::vector<HealthItem> HealthItems();
// "pinpad link: talking, last frame 2 s ago; printer: ...", one line.
std::string HealthSummary();
