// Start-up: the application title, the main window, the event loop.
#include "app_icon.h"
#include "app_title.h"
#include "flash1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(vf::applicationTitle());
    QApplication::setWindowIcon(QIcon(vf::applicationPixmap(64)));
    int rc = 0;
    {
        vf::TForm1 form;
        form.show();
        rc = app.exec();
    }
    // The window is gone and with it the line (closed, records written).
    (void)rc;
    return 0;
}
