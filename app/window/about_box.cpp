/*
 * Sets up a modal dialog of unchanging size whose constructor does all the work: window properties
 * first, then the framed panel with its picture and labels, then the button, and last the position
 * on the screen. The caption comes from the same function as the main window's title, so the two
 * agree.
 */
#include "about_box.h"

#include "app_icon.h"
#include "app/control/app_title.h"
#include "window_font.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace vf {

AboutBox::AboutBox(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(298, 213);
    // Set before the labels exist: they inherit it, and adjustSize() measures them once. A larger
    // font set later could cut their text off.
    setFont(windowFont());

    picturePanel = new QFrame(this);
    picturePanel->setObjectName(QStringLiteral("picturePanel"));
    // Raised inside, lowered outside.
    picturePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picturePanel->setLineWidth(1);
    picturePanel->setGeometry(8, 8, 281, 161);
    auto *inner = new QFrame(picturePanel);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    inner->setGeometry(1, 1, 279, 159);

    programIcon = new QLabel(picturePanel);
    programIcon->setObjectName(QStringLiteral("programIcon"));
    programIcon->setGeometry(8, 8, 65, 57);
    // Stretches the 64 by 64 picture to fill the 65 by 57 label.
    programIcon->setScaledContents(true);
    programIcon->setPixmap(applicationPixmap(64));

    productName = new QLabel(mainWindowCaption(), picturePanel);
    productName->setObjectName(QStringLiteral("productName"));
    productName->move(80, 16);
    productName->adjustSize();
    version = new QLabel(QStringLiteral("Version 1.0 \u00DFeta"), picturePanel);
    version->setObjectName(QStringLiteral("version"));
    version->move(80, 40);
    version->adjustSize();
    notice = new QLabel(QStringLiteral("Firmware updates for Tarrowline Vintrelle modems."), picturePanel);
    notice->setObjectName(QStringLiteral("notice"));
    notice->move(21, 88);
    notice->adjustSize();
    comments = new QLabel(QStringLiteral("Keep the modem powered and connected until the log says "
                                         "\"Complete!\"."),
                          picturePanel);
    comments->setObjectName(QStringLiteral("comments"));
    comments->setWordWrap(true);
    // Wrapped text needs a given width, so this label gets a fixed rectangle instead of
    // adjustSize(); longer text must still fit in 34 pixels of height.
    comments->setGeometry(4, 120, 273, 34);

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(111, 180, 75, 25);
    okButton->setDefault(true);
    // accept() ends exec() with Accepted; as the default button, this also answers Enter.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    // Without a primary screen the position is left to the window system.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

} // namespace vf
