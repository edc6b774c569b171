#pragma once
// The stop box that reports an error which escaped a handler. Tests record
// the boxes instead, so that no modal box blocks them.
#include <QString>
#include <QStringList>

class QWidget;

namespace vf {

class ErrorBox {
public:
    // Shows a message box with a stop icon and one OK button: caption `title`
    // (at most its first 63 characters), text `text`. Modal; returns when
    // closed. While a Recording lives, the text is kept there instead.
    void show(QWidget *parent, const QString &title, const QString &text);

    // Records the boxes of one ErrorBox for as long as it lives.
    class Recording {
    public:
        explicit Recording(ErrorBox &box);
        ~Recording();
        Recording(const Recording &) = delete;
        Recording &operator=(const Recording &) = delete;
        const QStringList &texts() const { return texts_; }

    private:
        friend class ErrorBox;
        ErrorBox &box_;
        Recording *previous_;
        QStringList texts_;
    };

private:
    Recording *recording_ = nullptr;
};

} // namespace vf
