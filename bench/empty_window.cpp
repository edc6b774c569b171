// The smallest window of Qt, of the main window's size: what the launch time
// of the real one (vf-launch-timer) is set against.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Empty reference window"));
    w.resize(492, 425);
    w.show();
    return app.exec();
}
