/*
 * Requests() returns the RequestState registered through Installed<RequestState>.
 */
#include "request_state.h"

#include "common/installed.h"

RequestState& Requests() { return Installed<RequestState>::Get(); }
