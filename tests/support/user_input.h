#pragma once
// The user's hands in widget tests: controls found by their object names,
// typing as key events on the focused widget (so completers, the combo box's
// own matching and shortcuts all take part), clicks as mouse events (so the
// focus moves as it does for a user), list picks with the mouse.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWidget>

namespace vf::test {

// The window's control of that object name, or null.
template <class W>
W *control(QWidget &window, const char *name)
{
    return window.findChild<W *>(QString::fromLatin1(name));
}

// Makes `window` the active window, as a user's click on it would.
inline bool activate(QWidget &window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Gives `w` the keyboard focus; returns the widget that then has it (for an
// editable combo box, its line edit).
inline QWidget *focus(QWidget *w)
{
    if (!activate(*w->window()))
        return nullptr;
    w->setFocus(Qt::MouseFocusReason);
    if (!QTest::qWaitFor([w] { return w->hasFocus(); }, 30000))
        return nullptr;
    return QApplication::focusWidget();
}

// Replaces the text of `w` (a line edit or an editable combo box) the way a
// user does: focus, select all, delete, then each key of `text`.
inline bool typeInto(QWidget *w, const QString &text)
{
    QWidget *target = focus(w);
    if (target == nullptr)
        return false;
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Backspace);
    QTest::keyClicks(target, text);
    return true;
}

// A click with the mouse: the button takes the focus from where it was.
inline void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Opens the box's list and clicks the item shown as `text` (compared
// exactly). Returns false when there is no such item or the list did not
// open.
inline bool pickFromList(QComboBox *box, const QString &text)
{
    const int row = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (row < 0 || focus(box) == nullptr)
        return false;
    box->showPopup();
    QAbstractItemView *view = box->view();
    if (!QTest::qWaitFor([view] { return view->isVisible(); }, 30000))
        return false;
    const QModelIndex index = box->model()->index(row, box->modelColumn());
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return QTest::qWaitFor([view] { return !view->isVisible(); }, 30000);
}

// Opens the box's list with a mouse click on its arrow, as a user does.
inline bool openListWithMouse(QComboBox *box)
{
    if (focus(box) == nullptr)
        return false;
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.subControls = QStyle::SC_All;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, arrow.center());
    return QTest::qWaitFor([box] { return box->view()->isVisible(); }, 30000);
}

// Opens the box's list with F4 from the keyboard, as a user without a mouse.
inline bool openListWithKeys(QComboBox *box)
{
    QWidget *target = focus(box);
    if (target == nullptr)
        return false;
    QTest::keyClick(target, Qt::Key_F4);
    return QTest::qWaitFor([box] { return box->view()->isVisible(); }, 30000);
}

// A key press where the platform would deliver it: to the open popup's
// focus widget if a popup is open, else to the focus widget.
inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = nullptr;
    if (QWidget *popup = QApplication::activePopupWidget())
        target = popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    else
        target = QApplication::focusWidget();
    if (target != nullptr)
        QTest::keyClick(target, key, modifiers);
}

// Return on the open list: confirms the highlighted item, as a user does
// without moving. True once the list has closed.
inline bool confirmList(QComboBox *box)
{
    pressKey(Qt::Key_Return);
    return QTest::qWaitFor([box] { return !box->view()->isVisible(); }, 30000);
}

} // namespace vf::test
