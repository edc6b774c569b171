// Entry point of every test executable: a QApplication (offscreen in CI) so
// that widget tests and event-loop waits have what they need.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every flash that touches a (simulated) modem adds a line to the flash
    // record: the tests' lines, also those of the programs they start, go to
    // a state folder of this run's own, never to the user's.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    for (const char *name : {"VINTRELLE_RECORD", "VINTRELLE_RECORD_FRONT_END", "VINTRELLE_RECORD_PORT"})
        qunsetenv(name);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
