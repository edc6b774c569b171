#pragma once
// Tooltips that wrap at a readable width instead of running as one line
// across (and past) the window. The widgets keep their tooltips as plain
// text; only the showing wraps them.
#include <QObject>
#include <QString>

namespace vf {

// Widest a tooltip's text runs before it wraps, in pixels: narrower than the
// main window, about 60 characters of the dialog font.
constexpr int kToolTipWidth = 360;

// `plain` as rich text for a tooltip: line breaks kept, long lines wrapped
// at word boundaries within kToolTipWidth. (Qt shows a plain-text tooltip as
// one line as wide as its text, up to the screen's width.)
QString wrappedToolTip(const QString &plain);

// Watches widgets (installEventFilter) and shows their plain tooltips wrapped.
class WrappedToolTips final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vf
