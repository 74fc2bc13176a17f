// B: the pinpad asks the cash register's user for an amount.

#include <chrono>

#include "common/program.h"
#include "common/ui_hook.h"
#include "config/log.h"
#include "link/stop_request.h"
#include "requests/request_handlers.h"
#include "requests/request_state.h"

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(100);
constexpr int kMaxWaitMs = 40000;
constexpr std::size_t kPromptOffset = 1;
constexpr std::size_t kPromptSize = 64;
constexpr std::size_t kTrailerSize = 3;

// The desktop's answer, or 0 after a cancel, a zero entry, the time-out or a stop request.
std::int32_t AskDesktopUser(RequestParts& parts) {
    AmountAnswerSlot& answer = parts.requests.AmountAnswer;
    answer.store(-1);
    Ui().RequestAmount();
    int waited = 0;
    while (answer.load() == -1) {
        if (IsStopRequested(parts.link) != 0) break;
        // Ends at once when the desktop answers; the stop request is looked at once a step.
        answer.WaitForAnswer(kPollStep);
        waited += static_cast<int>(kPollStep.count());
        if (waited > kMaxWaitMs) break;
    }
    const std::int32_t amount = answer.load();
    return amount > 0 ? amount : 0;
}

}  // namespace

RequestOutcome HandleGetAmount(RequestParts& parts, const RequestFields& request, ReplyBuilder& reply) {
    LogDetail(" ****** Get_amount ******");
    // The prompt and the three bytes after it are not used, so a short request is still served.
    if (!request.Has(kPromptOffset, kPromptSize + kTrailerSize)) {
        LogMessage("Warning: Get_amount request short (%d payload bytes)", static_cast<int>(request.PayloadLength()));
    }
    const std::int32_t amount = IsDesktopProgram() ? AskDesktopUser(parts) : 0;
    reply.BuildInt32(request.Type(), amount);
    return RequestOutcome::Reply;
}
