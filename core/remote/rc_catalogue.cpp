/*
 * Runs the handler for a remote-control message code by scanning a fixed table of code and handler
 * pairs in order.
 */
#include "rc_catalogue.h"

#include "remote/rc_protocol.h"

namespace {

struct RcMessageEntry {
    std::uint8_t code;
    RcMessageHandler handler;
};

// A code listed twice would run only its first handler; a code not listed leaves the reply
// untouched.
constexpr RcMessageEntry kRcMessageTable[] = {
    {MESSAGE_HELLO, HelloMessage},
    {MESSAGE_START_TRANS, StartTransMessage},
    {MESSAGE_POLL_TRANS_RESULT, PollTransResultMessage},
    {MESSAGE_QUERY_COMM_THREAD, QueryCommThreadMessage},
    {MESSAGE_STOP_COMM_THREAD, StopCommThreadMessage},
    {MESSAGE_START_COMM_THREAD, StartCommThreadMessage},
    {MESSAGE_GET_LAST_TICKET, GetLastTicketMessage},
    {MESSAGE_SEND_CONFIGURATION, SendConfigurationMessage},
    {MESSAGE_GET_SCREEN_LAYOUT, GetScreenLayoutMessage},
    {MESSAGE_GET_ALLOWED_TRANS_TAB, GetAllowedTransTabMessage},
    {MESSAGE_RECOVER_TRANS, RecoverTransMessage},
    {MESSAGE_GET_HEALTH, GetHealthMessage},
};

}  // namespace

void HandleRcCode(RemoteState& remote, std::uint8_t code, RcPayload payload, RcReply& reply) {
    for (const RcMessageEntry& entry : kRcMessageTable) {
        if (entry.code == code) {
            // The handler alone fills the reply, and the return keeps later entries from running.
            entry.handler(remote, payload, reply);
            return;
        }
    }
    // any other code is answered without payload
}
