/*
 * Builds the About dialog from an icon, three labels and an OK box, all placed in dialog units. It
 * then moves the OK box and grows the dialog so that wider texts fit. OK closes the dialog through
 * accept.
 */
#include "about_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>

#include "artwork.h"
#include "common/program.h"
#include "dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Termbridge"));
    setFixedSize(DialogSize(235, 55));

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setGeometry(DialogRect(11, 17, 21, 20));

    auto* version = new QLabel(QString::fromLatin1(Program().versionText), this);
    version->setObjectName(QStringLiteral("versionText"));
    version->setGeometry(DialogRect(40, 10, 119, 8));
    auto* purpose = new QLabel(QStringLiteral("Pinpad host for the point of sale"), this);
    purpose->setGeometry(DialogRect(40, 22, 119, 8));
    auto* maker = new QLabel(QStringLiteral("Copyright (C) Corvanta"), this);
    maker->setGeometry(DialogRect(40, 34, 119, 8));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setGeometry(DialogRect(178, 7, 50, 14));
    // Texts wider or taller than the arrangement allows at the platform's fonts push the OK
    // button and the box's edges out instead of being cut.
    int textRight = 0;
    // Each label grows to its text, and the rightmost edge seen among them decides where the OK
    // box may start.
    for (QLabel* text : {version, purpose, maker}) {
        GrowToText(text);
        textRight = std::max(textRight, text->geometry().right());
    }
    // The OK box stays at its planned place or moves right to 8 dialog units past the texts, never
    // further left.
    buttons->move(std::max(buttons->x(), textRight + DialogUnitsToPixelsX(8)), buttons->y());
    // The dialog then grows to its children, with a 7-unit margin passed.
    GrowToFit(this, DialogUnitsToPixelsX(7));
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);
}
