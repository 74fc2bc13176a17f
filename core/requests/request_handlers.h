#pragma once
// The handlers of the request letters this layer carries out itself; the dispatcher finds
// them, and those of the relay and the ticket printer, in its table of letters and gives each
// the part it acts on.
//
// Error rules of the pinpad requests (requests/, and the handlers of output/): every handler
// gives a RequestOutcome; what went wrong on the way is logged, and the pinpad learns it only
// through the reply's described fields. ProcessPacket keeps its described 0 / -1. Nothing here
// throws.

#include "output/request_fields.h"
#include "requests/process_packet.h"

RequestOutcome HandleQueryTransactionStart(RequestState&, const RequestFields&, ReplyBuilder&);  // A
RequestOutcome HandleGetAmount(RequestParts&, const RequestFields&, ReplyBuilder&);              // B
RequestOutcome HandleShowText(RequestState&, const RequestFields&, ReplyBuilder&);               // G
RequestOutcome HandleSmsRequest(RequestState&, const RequestFields&, ReplyBuilder&);             // M
RequestOutcome HandlePinpadLogLine(const RequestFields&, ReplyBuilder&);                         // N
RequestOutcome HandleReset(OutputState&, const RequestFields&, ReplyBuilder&);                   // R
RequestOutcome HandleAllowedTransInfo(RequestState&, const RequestFields&, ReplyBuilder&);       // S
RequestOutcome HandleCancelKey(const RequestFields&, ReplyBuilder&);                             // T
RequestOutcome HandleTransactionResult(RequestState&, const RequestFields&, ReplyBuilder&);      // U

// Logs a request too short for its fixed fields; returns Refused.
RequestOutcome RefuseShortRequest(const RequestFields& request, std::size_t needed);
// Logs a text that ran to the end of the packet without its NUL.
void NoteUnterminatedText(const RequestFields& request);
