#pragma once
// The remote-control messages: each takes the request payload and fills the reply payload,
// working on the shared state of the link, the transaction record and the configuration.
//
// Error rules of the remote control (remote/): a message never fails its client by any other
// way than its reply: the described texts ("ERROR - ...") and status bytes, each also logged.
// A connection that breaks the framing is logged and closed. The server's own start gives the
// described integers (InitRcServer). Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <span>

#include "remote/rc_reply.h"

using RcPayload = std::span<const std::uint8_t>;

// Every message has this shape; a message that takes no payload ignores it.
using RcMessageHandler = void (*)(RcPayload payload, RcReply& reply);

// Runs the message for the code; an unknown code leaves the reply empty.
void HandleRcCode(std::uint8_t code, RcPayload payload, RcReply& reply);

void HelloMessage(RcPayload payload, RcReply& reply);
void StartTransMessage(RcPayload payload, RcReply& reply);
void PollTransResultMessage(RcPayload payload, RcReply& reply);
void QueryCommThreadMessage(RcPayload payload, RcReply& reply);
void StopCommThreadMessage(RcPayload payload, RcReply& reply);
void StartCommThreadMessage(RcPayload payload, RcReply& reply);
void GetLastTicketMessage(RcPayload payload, RcReply& reply);
void SendConfigurationMessage(RcPayload payload, RcReply& reply);
void GetScreenLayoutMessage(RcPayload payload, RcReply& reply);
void GetAllowedTransTabMessage(RcPayload payload, RcReply& reply);
void RecoverTransMessage(RcPayload payload, RcReply& reply);
void GetHealthMessage(RcPayload payload, RcReply& reply);
