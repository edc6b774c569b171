#pragma once
// The About box: a picture, the product name, the version and a notice.
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace vf {

class AboutBox final : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget *owner);

    QFrame *picturePanel = nullptr;
    QLabel *programIcon = nullptr;
    QLabel *productName = nullptr;
    QLabel *version = nullptr;
    QLabel *notice = nullptr;
    QLabel *comments = nullptr;
    QPushButton *okButton = nullptr;
};

} // namespace vf
