#include "text_matching_combo_box.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QSignalBlocker>

namespace vf {

TextMatchingComboBox::TextMatchingComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
}

void TextMatchingComboBox::showPopup()
{
    const int equal = findText(currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (equal >= 0 && equal != currentIndex()) {
        // The item already reads as the text: making it current changes
        // nothing the user sees, so nobody is told (it is no pick).
        const QSignalBlocker quiet(this);
        setCurrentIndex(equal);
    }
    QComboBox::showPopup();
    if (equal < 0) {
        // The list opened on the stale current item: nothing is highlighted
        // instead, so that Return cannot put an unchosen item in the box.
        QAbstractItemView *list = view();
        list->selectionModel()->clear();
        list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

} // namespace vf
