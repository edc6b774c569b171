#include "tooltip_text.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace vf {

QString wrappedToolTip(const QString &plain)
{
    if (plain.isEmpty())
        return plain;
    QString html = plain.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // A table of a fixed width is what makes the tooltip's rich text wrap at
    // that width rather than at Qt's own choice.
    return QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(kToolTipWidth).arg(html);
}

bool WrappedToolTips::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (event->type() != QEvent::ToolTip || widget == nullptr || widget->toolTip().isEmpty())
        return QObject::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    QToolTip::showText(help->globalPos(), wrappedToolTip(widget->toolTip()), widget, QRect(),
                       widget->toolTipDuration());
    return true;
}

} // namespace vf
