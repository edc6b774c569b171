#pragma once
// Drives the real main window in tests: waits for the sequencer to rest.
#include "app/flash1.h"

#include <QComboBox>
#include <QTest>
#include <QTimer>

namespace vf::test {

// Waits until RunState is one of the resting states (20 or 99) with the
// timer stopped.
inline bool waitForRest(TForm1 &form, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] {
        const auto s = form.state().RunState;
        return (s == 20 || s == 99) && !form.Timer1->isActive();
    }, timeoutMs);
}

inline QStringList fileList(TForm1 &form)
{
    QStringList names;
    for (int i = 0; i < form.ComboBox2->count(); ++i)
        names << form.ComboBox2->itemText(i);
    return names;
}

} // namespace vf::test
