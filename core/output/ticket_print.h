#pragma once
// Printing the ticket the pinpad sends at the end of a transaction.

#include <cstddef>
#include <cstdint>

struct OutputState;

// Keeps the stream as LastTicket, then prints it on the default printer (the service
// with an external ECR printer only keeps it). length must not exceed the bytes at
// stream. 0 = stored and printed (or only stored), -1 = the print job did not start.
int PrintTicket(OutputState& output, const std::uint8_t* stream, std::size_t length);

// Prints a ticket again (the window's reprint) without storing or journaling it. 0 = printed or
// nothing to print on, -1 = the print job did not start.
int ReprintTicket(OutputState& output, const std::uint8_t* stream, std::size_t length);
