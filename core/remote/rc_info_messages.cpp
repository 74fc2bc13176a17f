// Messages that only report: the server's greeting, the pinpad's screen, the allowed types,
// the host's health.

#include <cstring>
#include <string>

#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "common/program.h"
#include "config/log.h"
#include "remote/rc_catalogue.h"
#include "remote/rc_protocol.h"
#include "remote/remote_state.h"
#include "requests/request_state.h"
#include "requests/screen_layout.h"
#include "requests/transaction.h"

void HelloMessage(RemoteState& /*remote*/, RcPayload /*payload*/, RcReply& reply) {
    LogMessage("HELLO MESSAGE RECEIVED\n");
    reply.Text(std::string("OK SERVER ") + Program().versionText + " RUNNING");
}

void GetScreenLayoutMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    LogMessage("MESSAGE_GET_SCREEN_LAYOUT");
    // Only the service keeps the pinpad's screen; the desktop shows it in its window instead.
    const ScreenLayoutBytes layout = IsDesktopProgram() ? ScreenLayoutBytes{} : remote.requests.GetScreenLayout();
    reply.Int32(static_cast<std::int32_t>(layout.size()));
    reply.Bytes(layout.data(), layout.size());
}

void GetAllowedTransTabMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    if (IsDesktopProgram()) return;  // the desktop program answers it without payload
    LogMessage("MESSAGE_GET_ALLOWED_TRANS_TAB");
    const AllowedTransactionTable table = remote.requests.GetAllowedTransactions();
    if (table.count <= 0) LogMessage("No allowed transactions");
    for (std::int32_t i = 0; i < table.count && i < static_cast<std::int32_t>(kMaxAllowedTransactions); ++i) {
        const std::uint8_t* entry = table.entries.data() + i * kAllowedEntrySize;
        const unsigned code = ReadUint16Le(entry);
        const auto* name = reinterpret_cast<const char*>(entry + 2);
        LogMessage("%04X %s", code, FieldText(name, kAllowedNameSize).c_str());
    }
    reply.Int32(static_cast<std::int32_t>(sizeof(table.count) + table.entries.size()));
    reply.Int32(table.count);
    reply.Bytes(table.entries.data(), table.entries.size());
}

void GetHealthMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    LogDetail("MESSAGE_GET_HEALTH");
    const RcHealth health = remote.health ? remote.health() : RcHealth{};
    reply.Int32(health.linkTalking ? 1 : 0);
    reply.Int32(health.frameAgeSeconds);
    reply.Text(health.summary);
}
