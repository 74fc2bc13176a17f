#pragma once
// The desktop's side of the UI hook. Worker threads never touch a widget: every call becomes
// a queued call that the main thread runs; none waits for it, a message box included (on the
// main thread too). After
// Close() every call is dropped.

#include <QObject>
#include <atomic>

#include "common/ui_hook.h"

class CTermbridgeDlg;

class DesktopUiHook : public UiHook {
public:
    // Built on the main thread, by the window it serves.
    explicit DesktopUiHook(CTermbridgeDlg& window);

    // On the main thread; calls still queued are dropped.
    void Close();

    void EnableTransactionButton(bool enable) override;
    void EnableConfigurationButton(bool enable) override;
    void SetDisplayText(int element, const std::string& text) override;
    void RequestAmount() override;
    void TransactionStarted(std::uint16_t typeCode, std::int32_t amount, const std::string& reference) override;
    void TransactionEnded(const std::vector<std::uint8_t>& resultBlock) override;
    void SetPrinterStatus(const std::string& text, StatusColour colour) override;
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;

private:
    template <typename Call>
    void Post(Call call);

    CTermbridgeDlg& window_;
    QObject relay_;  // lives on the main thread; queued calls run in its context
    std::atomic<bool> open_{true};
};
