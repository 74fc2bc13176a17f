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

struct RemoteState;

using RcPayload = std::span<const std::uint8_t>;

// Every message has this shape; a message that takes no payload ignores it, and one that
// neither watches nor drives the link ignores the server's state.
using RcMessageHandler = void (*)(RemoteState& remote, RcPayload payload, RcReply& reply);

// Runs the message for the code; an unknown code leaves the reply empty.
void HandleRcCode(RemoteState& remote, std::uint8_t code, RcPayload payload, RcReply& reply);

void HelloMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void StartTransMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void PollTransResultMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void QueryCommThreadMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void StopCommThreadMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void StartCommThreadMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void GetLastTicketMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void SendConfigurationMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void GetScreenLayoutMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void GetAllowedTransTabMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void RecoverTransMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
void GetHealthMessage(RemoteState& remote, RcPayload payload, RcReply& reply);
