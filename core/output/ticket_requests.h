#pragma once
// The pinpad's ticket request 'I' (Printer END, the finished ticket).

#include "output/request_fields.h"

struct OutputState;

// Keeps and prints the ticket, then replies 'I' with no payload, whatever printing did.
// A packet too short to hold the ticket length is logged and refused.
RequestOutcome HandlePrinterEndRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply);
