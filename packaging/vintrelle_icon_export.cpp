// vintrelle-icon-export: writes the utility's picture as PNG files for the
// desktop's icon theme, from the very drawing the window and the About box
// use, so the installed icon can never drift from the one inside the program.
//
//   vintrelle-icon-export OUTDIR SIZE...
// writes OUTDIR/<SIZE>x<SIZE>/apps/vintrelle-flash.png for every SIZE.
#include "app_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    // Runs during the build, where there may be no display at all.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: vintrelle-icon-export OUTDIR SIZE...\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 16 || size > 1024) {
            std::fprintf(stderr, "vintrelle-icon-export: bad size \"%s\" (16 to 1024)\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = dir + QStringLiteral("/vintrelle-flash.png");
        const QImage image = vf::applicationPixmap(size).toImage();
        if (image.width() != size || image.height() != size || !QDir().mkpath(dir) ||
            !image.save(file, "PNG")) {
            std::fprintf(stderr, "vintrelle-icon-export: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
