#pragma once
// A test's look inside the journal: its file, its clock marks and what it holds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "journal/journal.h"

class JournalInspector {
public:
    static JournalState& State(TransactionJournal& journal) { return journal.state_; }
};

// The journal's two clocks as the system's plus offsets the test moves: the wall clock steps
// either way, the steady one only runs ahead. The offsets outlive any journal that reads them.
class SteppedJournalClock {
public:
    SteppedJournalClock() {
        wallOffsetMs_ = 0;
        steadyOffsetMs_ = 0;
    }
    // Into an opened journal (again after each restart, which gives the host a new one).
    static void Install(TransactionJournal& journal) {
        JournalState& state = JournalInspector::State(journal);
        std::lock_guard<std::mutex> guard(state.lock);
        state.clock = {[] { return SystemJournalClock().wallMs() + wallOffsetMs_.load(); },
                       [] { return SystemJournalClock().steadyMs() + steadyOffsetMs_.load(); }};
    }
    static void StepWall(std::chrono::milliseconds by) { wallOffsetMs_ += by.count(); }
    // Time passing: both clocks move.
    static void Pass(std::chrono::milliseconds by) {
        wallOffsetMs_ += by.count();
        steadyOffsetMs_ += by.count();
    }

private:
    static inline std::atomic<std::int64_t> wallOffsetMs_{0};
    static inline std::atomic<std::int64_t> steadyOffsetMs_{0};
};
