#pragma once
// The manager's settings for sales typed at the till, from the machine settings.

#include "config/number_setting.h"

// Currency units; an amount above it is confirmed once more before it goes out. 0: never asked.
inline constexpr NumberSetting kTillConfirmAboveSetting{"TILL_CONFIRM_ABOVE", 1000, 0, 21474836};
// Seconds a till sale waits for the pinpad before it is withdrawn: a sale nobody watches must not
// charge the next card presented.
inline constexpr NumberSetting kTillSaleExpirySetting{"TILL_SALE_EXPIRY", 60, 10, 900};
