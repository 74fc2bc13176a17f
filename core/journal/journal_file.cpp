/*
 * Moves a journal aside to a free name next to it, the time-stamped one first.
 */
#include "journal_file.h"

#include <ctime>

bool MoveJournalAside(const std::string& path, std::string& aside, std::string& error) {
    const std::string stem = path + ".unknown-" + std::to_string(std::time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        const MoveResult moved = MoveToFreeName(path, aside, error);
        // A taken name tries the next suffix; anything else ends the search.
        if (moved != MoveResult::NameTaken) return moved == MoveResult::Moved;
    }
    return false;  // with the last name's error
}
