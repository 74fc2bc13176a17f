/*
 * Lets a dialog that is larger than its screen scroll. The check is the screen's available area
 * less a frame allowance. The dialog's direct child controls move onto a canvas of the old size,
 * inside a QScrollArea named "fitToScreen" that fills the window through a layout. The window then
 * shrinks to the room and becomes resizable. GrowToFit looks for the same name.
 */
#include "fit_to_screen.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>
#include <vector>

namespace {

// The window manager's frame and title, which the available area does not leave out.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

}  // namespace

void FitToScreen(QDialog* window) {
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    // Nothing happens without a screen, or when an earlier call has already made the scroll area.
    if (screen == nullptr || window->findChild<QScrollArea*>(QStringLiteral("fitToScreen")) != nullptr) return;
    const QSize room = screen->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
    const QSize wanted = window->size();
    // E.g. a 900x700 window on an available area of 1024x600 has 1008x560 of room: too tall, so it
    // scrolls.
    if (wanted.width() <= room.width() && wanted.height() <= room.height()) return;

    auto* canvas = new QWidget;
    canvas->setFixedSize(wanted);
    std::vector<std::pair<QWidget*, bool>> controls;
    // Collected before any reparenting so that the loop below does not change the list it walks;
    // each control's own visibility is noted.
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) controls.emplace_back(child, !child->isHidden());
    }
    // setParent hides a widget, so geometry and visibility are put back after the move.
    for (const auto& [control, shown] : controls) {
        const QRect place = control->geometry();
        control->setParent(canvas);
        control->setGeometry(place);
        control->setVisible(shown);
    }
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("fitToScreen"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(canvas);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    window->setMinimumSize(QSize(120, 90));
    // Lifts any fixed size so that the user can resize the window.
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Each side is cut to the room, e.g. 900x700 in 1008x560 gives 900x560.
    window->resize(wanted.boundedTo(room));
}
