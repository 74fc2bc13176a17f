/*
 * Keeps the last ticket under its lock: the store truncates and copies outside the lock and then
 * swaps the copy in, and the read returns a copy taken under the lock.
 */
#include "last_ticket.h"

#include <algorithm>

#include "output/output_state.h"

std::size_t StoreLastTicket(OutputState& output, const std::uint8_t* stream, std::size_t length) {
    // A 20000-byte stream keeps only its first 16000 bytes.
    const std::size_t stored = std::min(length, kLastTicketSize);
    std::vector<std::uint8_t> copy(stream, stream + stored);
    LastTicket& ticket = output.lastTicket;
    std::lock_guard<std::mutex> guard(ticket.lock);
    // The old bytes end up in copy, which is destroyed after the guard, so they are freed outside
    // the lock.
    ticket.bytes.swap(copy);
    return stored;
}

std::vector<std::uint8_t> GetLastTicket(OutputState& output) {
    LastTicket& ticket = output.lastTicket;
    std::lock_guard<std::mutex> guard(ticket.lock);
    return ticket.bytes;
}
