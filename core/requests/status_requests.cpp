// N, R and T: the pinpad's log line and the status exchanges.

#include "config/log.h"
#include "output/output_state.h"
#include "output/printer_status.h"
#include "requests/request_handlers.h"

// Takes the text from payload offset 1 up to its NUL, or to the end of the packet when it has
// none, logs it, and answers with an int32 zero.
RequestOutcome HandlePinpadLogLine(const RequestFields& request, ReplyBuilder& reply) {
    bool terminated = true;
    const std::string text = request.Text(1, std::string::npos, terminated);
    if (!terminated) NoteUnterminatedText(request);
    LogPlain("Pinpad:%s", text.c_str());
    reply.BuildInt32(request.Type(), 0);
    return RequestOutcome::Reply;
}

RequestOutcome HandleReset(OutputState& output, const RequestFields& request, ReplyBuilder& reply) {
    LogDetail(" ****** Reset ****** ");
    // The reply is five bytes: the host status byte, then four zeros.
    const std::uint8_t status[5] = {HostStatusByte(output), 0, 0, 0, 0};
    reply.Build(request.Type(), status, sizeof status);
    return RequestOutcome::Reply;
}

RequestOutcome HandleCancelKey(const RequestFields& request, ReplyBuilder& reply) {
    LogDetail(" ****** CancellKeyProcessing ****** ");
    const std::uint8_t zero = 0;
    reply.Build(request.Type(), &zero, 1);
    return RequestOutcome::Reply;
}

// Logs the type, the payload length and the needed length, and returns Refused, so no reply goes
// out. Show_text, for one, passes 6 as the needed length.
RequestOutcome RefuseShortRequest(const RequestFields& request, std::size_t needed) {
    LogMessage("Error: request %c too short (%d payload bytes, %d needed), no reply", request.Type(),
               static_cast<int>(request.PayloadLength()), static_cast<int>(needed));
    return RequestOutcome::Refused;
}

// Only logs; the caller keeps the text it got.
void NoteUnterminatedText(const RequestFields& request) {
    LogMessage("Warning: text of request %c not terminated, taken up to the end of the packet", request.Type());
}
