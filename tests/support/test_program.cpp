/*
 * Reads the window's event log back as one string per text block.
 */
#include "test_program.h"

#include <QPlainTextEdit>
#include <QTextBlock>

namespace vf::test {

QStringList Window::shownLog()
{
    QStringList lines;
    auto *memo = find<QPlainTextEdit>("eventLog");
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    // An empty document still has one empty block.
    if (lines.size() == 1 && lines.front().isEmpty())
        lines.clear();
    return lines;
}

} // namespace vf::test
