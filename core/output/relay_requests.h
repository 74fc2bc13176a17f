#pragma once
// The pinpad's relay requests: 'C' connect, 'D' disconnect, 'E' send, 'F' receive.
//
// Each answers with its int32 result (for 'F' followed by the received bytes); a request too
// short for its fixed fields is answered with result -1. Refused only when the reply buffer
// has no room for any answer.

#include <cstddef>

#include "output/request_fields.h"

struct OutputState;

RequestOutcome HandleConnectRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply);
RequestOutcome HandleDisconnectRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply);
RequestOutcome HandleSendRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply);
RequestOutcome HandleReceiveRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply);

// Most bytes one 'F' reply carries behind its result: the dispatcher's work area holds
// 8,192 payload bytes in the desktop program and 4 more in the service.
std::size_t MaxReceivePayload(std::size_t replyCapacity);
