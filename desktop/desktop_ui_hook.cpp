#include "desktop_ui_hook.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include "ansi_qstring.h"
#include "color_static.h"
#include "termbridge_dlg.h"

namespace {

QMessageBox::Icon ToBoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Exclamation: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

DesktopUiHook::DesktopUiHook(CTermbridgeDlg& window) : window_(window) {}

void DesktopUiHook::Close() {
    open_.store(false);
    // The queued calls find the hook closed and return, releasing any blocked caller.
    QCoreApplication::sendPostedEvents(&relay_);
}

template <typename Call>
void DesktopUiHook::Post(Call call) {
    if (!open_.load()) return;
    QMetaObject::invokeMethod(
        &relay_,
        [this, call]() {
            if (open_.load()) call(window_);
        },
        Qt::QueuedConnection);
}

void DesktopUiHook::EnableTransactionButton(bool enable) {
    Post([enable](CTermbridgeDlg& window) { window.EnableTransactionButton(enable); });
}

void DesktopUiHook::EnableConfigurationButton(bool enable) {
    Post([enable](CTermbridgeDlg& window) { window.EnableConfigurationButton(enable); });
}

void DesktopUiHook::SetDisplayText(int element, const std::string& text) {
    Post([element, text](CTermbridgeDlg& window) { window.SetDisplayText(element, FromAnsi(text)); });
}

void DesktopUiHook::RequestAmount() {
    Post([](CTermbridgeDlg& window) { window.OnGetAmount(); });
}

void DesktopUiHook::TransactionStarted(std::uint16_t typeCode, std::int32_t amount, const std::string& reference) {
    Post([typeCode, amount, reference](CTermbridgeDlg& window) { window.OnSaleStarted(typeCode, amount, reference); });
}

void DesktopUiHook::TransactionEnded(const std::vector<std::uint8_t>& resultBlock) {
    Post([resultBlock](CTermbridgeDlg& window) { window.OnSaleEnded(resultBlock); });
}

void DesktopUiHook::SetPrinterStatus(const std::string& text, StatusColour colour) {
    Post([text, colour](CTermbridgeDlg& window) { window.SetPrinterStatus(FromAnsi(text), ToQColor(colour)); });
}

// Nobody waits for a person: the box opens beside the window and the caller goes on (a pinpad
// request waiting for it would lose the ticket and the link; a start-up held by it would leave
// the till without its link and remote control). The same text already on screen is not opened
// twice.
void DesktopUiHook::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    if (!open_.load()) return;
    const auto show = [text, caption, icon](CTermbridgeDlg& window) {
        const QString shown = FromAnsi(text);
        for (QMessageBox* open : window.findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (open->isVisible() && open->text() == shown) {
                open->raise();
                return;
            }
        }
        auto* box = new QMessageBox(ToBoxIcon(icon), FromAnsi(caption), shown, QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        // The cashier's keys stay where she types: a ticket's box does not take the focus.
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->show();
    };
    if (QThread::currentThread() == relay_.thread()) {
        show(window_);  // in order with the caller's own boxes
        return;
    }
    Post(show);
}
