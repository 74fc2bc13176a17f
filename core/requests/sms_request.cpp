// M: the text of an SMS for the customer of the transaction the pinpad took last.

#include <cstring>
#include <string>

#include "common/card_data.h"
#include "common/fixed_field.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "link/serial_generation.h"
#include "output/sms_ticket.h"
#include "requests/request_handlers.h"
#include "requests/request_state.h"
#include "requests/transaction.h"

RequestOutcome HandleSmsRequest(RequestState& state, const RequestFields& request, ReplyBuilder& /*reply*/) {
    // A text without its NUL ends with the payload; the request has no log line of its own.
    bool terminated = true;
    // The text leaves for a gateway and a phone: a card number only masked.
    std::string text = MaskedCardData(request.Text(1, std::string::npos, terminated));

    const std::string number = state.GetCurrentGsmNumber();
    if (number.empty() || ReadConfiguration() != 0) return RequestOutcome::NoReply;
    const HostConfig config = GetHostConfig();
    SendSmsTicket(number, text, FieldText(config.gsmUserName, sizeof config.gsmUserName),
                  FieldText(config.gsmPassword, sizeof config.gsmPassword));
    // One message per transaction, whatever became of this one. A serial thread given up on
    // while the gateway answered no longer owns the number.
    if (!IsAbandonedSerialThread()) state.ClearCurrentGsmNumber();
    return RequestOutcome::NoReply;
}
