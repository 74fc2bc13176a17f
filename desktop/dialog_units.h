#pragma once
// Dialog templates are laid out in dialog units of their 8-point font: a horizontal unit
// is a quarter of the average character width (6 px), a vertical one an eighth of its
// height (13 px). Rectangles that the program places at run time are plain pixels.

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QWidget>
#include <algorithm>

inline constexpr int DialogUnitsToPixelsX(int units) { return units * 6 / 4; }
inline constexpr int DialogUnitsToPixelsY(int units) { return units * 13 / 8; }

inline QSize DialogSize(int widthUnits, int heightUnits) {
    return {DialogUnitsToPixelsX(widthUnits), DialogUnitsToPixelsY(heightUnits)};
}

inline QRect DialogRect(int leftUnits, int topUnits, int widthUnits, int heightUnits) {
    return {DialogUnitsToPixelsX(leftUnits), DialogUnitsToPixelsY(topUnits),
            DialogUnitsToPixelsX(widthUnits), DialogUnitsToPixelsY(heightUnits)};
}

// The 8-point font the dialog units are measured in.
inline void UseDialogFont(QWidget* dialog) {
    QFont font = dialog->font();
    font.setPointSize(8);
    dialog->setFont(font);
}

// The platform's fonts may be wider or taller than the ones the arrangement was drawn for:
// a control keeps its place and grows to what its text needs.
inline void GrowToText(QWidget* control) {
    const QSize needed = control->sizeHint();
    QRect rect = control->geometry();
    rect.setWidth(std::max(rect.width(), needed.width()));
    rect.setHeight(std::max(rect.height(), needed.height()));
    control->setGeometry(rect);
}

// The dialog keeps its size unless a control, or its own title, needs more room.
// A window that scrolls its controls to fit its screen (fit_to_screen.h) grows what scrolls.
inline void GrowToFit(QWidget* dialog, int margin) {
    auto* scrolled = dialog->findChild<QScrollArea*>(QStringLiteral("fitToScreen"), Qt::FindDirectChildrenOnly);
    QWidget* holder = scrolled != nullptr ? scrolled->widget() : dialog;
    QSize size = holder->size();
    for (const QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) continue;
        size = size.expandedTo(QSize(child->geometry().right() + 1 + margin, child->geometry().bottom() + 1 + margin));
    }
    if (scrolled != nullptr) {
        holder->setFixedSize(size);
        return;
    }
    // Room for the title between the window manager's icon and buttons.
    QFont title = dialog->font();
    title.setBold(true);
    const int titleWidth = QFontMetrics(title).horizontalAdvance(dialog->windowTitle()) + 120;
    size.setWidth(std::max(size.width(), titleWidth));
    dialog->setFixedSize(size);
}

// A pixel rectangle given as left, top, right, bottom (right and bottom exclusive).
inline QRect PixelRect(int left, int top, int right, int bottom) {
    return {left, top, right - left, bottom - top};
}
