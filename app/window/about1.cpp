/*
 * Builds a fixed-size modal dialog entirely in its constructor: a bevelled panel holds the picture
 * and the text labels, and a button below it closes the box. Positions are absolute pixels without
 * a layout, so the font has to be set before the labels measure themselves. The widgets have Qt
 * parents, which delete them along with the dialog.
 */
#include "about1.h"

#include "app_icon.h"
#include "app/control/app_title.h"
#include "window_font.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace vf {

TAboutBox::TAboutBox(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    // CustomizeWindowHint turns off the default title bar hints, so the dialog asks just for the
    // ones listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(298, 213);
    setFont(windowFont());

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // Raised inside, lowered outside.
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(8, 8, 281, 161);
    // One pixel stays free on each side (281 - 2 = 279) for the outer frame's line. Created before
    // the labels, so they stack above it.
    auto *inner = new QFrame(Panel1);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    inner->setGeometry(1, 1, 279, 159);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(applicationPixmap(64));

    ProductName = new QLabel(mainWindowCaption(), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    ProductName->move(80, 16);
    ProductName->adjustSize();
    Version = new QLabel(QStringLiteral("Version 1.0 \u00DFeta"), Panel1);
    Version->setObjectName(QStringLiteral("Version"));
    Version->move(80, 40);
    Version->adjustSize();
    Notice = new QLabel(QStringLiteral("Firmware updates for Tarrowline Vintrelle modems."), Panel1);
    Notice->setObjectName(QStringLiteral("Notice"));
    Notice->move(21, 88);
    Notice->adjustSize();
    Comments = new QLabel(QStringLiteral("Keep the modem powered and connected until the log says "
                                         "\"Complete!\"."),
                          Panel1);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setWordWrap(true);
    Comments->setGeometry(4, 120, 273, 34);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // The size is fixed by now: on a 1920 by 1080 screen at the origin, (959, 539) less (149,
        // 106) puts the corner at (810, 433).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

} // namespace vf
