#pragma once
// The handlers of the request letters this layer carries out itself; ProcessPacket finds
// them, and those of the relay and the ticket printer, in its table of letters.
//
// Error rules of the pinpad requests (requests/, and the handlers of output/): every handler
// gives a RequestOutcome; what went wrong on the way is logged, and the pinpad learns it only
// through the reply's described fields. ProcessPacket keeps its described 0 / -1. Nothing here
// throws.

#include "output/request_fields.h"

RequestOutcome HandleQueryTransactionStart(const RequestFields& request, ReplyBuilder& reply);  // A
RequestOutcome HandleGetAmount(const RequestFields& request, ReplyBuilder& reply);              // B
RequestOutcome HandleShowText(const RequestFields& request, ReplyBuilder& reply);               // G
RequestOutcome HandleSmsRequest(const RequestFields& request, ReplyBuilder& reply);             // M
RequestOutcome HandlePinpadLogLine(const RequestFields& request, ReplyBuilder& reply);          // N
RequestOutcome HandleReset(const RequestFields& request, ReplyBuilder& reply);                  // R
RequestOutcome HandleAllowedTransInfo(const RequestFields& request, ReplyBuilder& reply);       // S
RequestOutcome HandleCancelKey(const RequestFields& request, ReplyBuilder& reply);              // T
RequestOutcome HandleTransactionResult(const RequestFields& request, ReplyBuilder& reply);      // U

// Logs a request too short for its fixed fields; returns Refused.
RequestOutcome RefuseShortRequest(const RequestFields& request, std::size_t needed);
// Logs a text that ran to the end of the packet without its NUL.
void NoteUnterminatedText(const RequestFields& request);
