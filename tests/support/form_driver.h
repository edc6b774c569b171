#pragma once
// Drives the real main window in tests: waits for the sequencer to rest.
#include "app/flash1.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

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

// After the completion state: Start Over, Quit and both combo boxes work;
// Browse and FLASH! do not.
inline void expectControlsAfterCompletion(TForm1 &form)
{
    EXPECT_TRUE(form.Button4->isEnabled());
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_TRUE(form.ComboBox2->isEnabled());
    EXPECT_FALSE(form.Button3->isEnabled());
    EXPECT_FALSE(form.Button2->isEnabled());
}

inline QStringList fileList(TForm1 &form)
{
    QStringList names;
    for (int i = 0; i < form.ComboBox2->count(); ++i)
        names << form.ComboBox2->itemText(i);
    return names;
}

} // namespace vf::test
