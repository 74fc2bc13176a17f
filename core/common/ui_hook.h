#pragma once
// How worker threads of the core reach the desktop's main window. The service installs
// nothing and every call is a no-op; the desktop implements it with queued calls onto
// its main thread. No call waits for a person.

#include <cstdint>
#include <string>
#include <vector>

// RGB colours as the window uses them.
struct StatusColour {
    std::uint8_t red, green, blue;
    bool isDefault;  // the control's own default text colour
};
inline constexpr StatusColour kDefaultColour{0, 0, 0, true};
inline constexpr StatusColour kDarkRed{127, 0, 0, false};
inline constexpr StatusColour kDarkGreen{0, 127, 0, false};

enum class MessageIcon { None, Information, Exclamation, Error };

class UiHook {
public:
    virtual ~UiHook() = default;

    virtual void EnableTransactionButton(bool /*enable*/) {}
    virtual void EnableConfigurationButton(bool /*enable*/) {}
    // Terminal display: text lines 0 to 5 and the frame, element 6.
    virtual void SetDisplayText(int /*element*/, const std::string& /*text*/) {}
    // WM_GET_AMOUNT: ask the user for an amount; the answer goes to AmountAnswer.
    virtual void RequestAmount() {}
    virtual void SetPrinterStatus(const std::string& /*text*/, StatusColour /*colour*/) {}
    // The pinpad took a transaction, and later reported its outcome in the 360-byte result block.
    virtual void TransactionStarted(std::uint16_t /*typeCode*/, std::int32_t /*amount*/,
                                    const std::string& /*reference*/) {}
    virtual void TransactionEnded(const std::vector<std::uint8_t>& /*resultBlock*/) {}
    // Message box with an OK button. From a worker it returns at once: a pinpad request must
    // never wait for a person.
    virtual void ShowMessage(const std::string& /*text*/, const std::string& /*caption*/,
                             MessageIcon /*icon*/) {}
};

// Installs the hook of the running program; nullptr restores the silent one.
void SetUiHook(UiHook* hook);
UiHook& Ui();
