#pragma once
// An editable combo box whose list, when it opens, highlights the item equal
// to the box's text (case and all), and no item when none is equal. The
// plain QComboBox keeps its current item apart from its text: after the text
// is set, or after the list is refilled, it opens on that stale item (often
// the first), and Return would confirm an item the user never chose in place
// of the text the box shows.
#include <QComboBox>

namespace vf {

class TextMatchingComboBox final : public QComboBox {
    Q_OBJECT
public:
    explicit TextMatchingComboBox(QWidget *parent = nullptr);

    // Every way of opening the list (a click on the arrow, F4, Alt+Down)
    // comes through here.
    void showPopup() override;
};

} // namespace vf
