// vintrelle-icon-export: writes the utility's picture as PNG files for the
// desktop's icon theme, from the very drawing the window and the About box
// use. The files are kept in the source tree (packaging/icons/) and
// installed from there, so that a build for another architecture need not
// run this program; --check, run by the tests, says when they have fallen
// behind the drawing.
//
//   vintrelle-icon-export [--check] DIR SIZE...
// writes DIR/<SIZE>x<SIZE>/apps/vintrelle-flash.png for every SIZE, or with
// --check compares each with the drawing: exit status 1 and the files that
// differ when any does.
#include "app_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

// Another Qt may round an antialiased edge differently by a step or two; a
// change of the drawing moves whole pixels much further than this.
constexpr int kChannelTolerance = 8;

bool samePicture(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (std::abs(qRed(p[col]) - qRed(q[col])) > kChannelTolerance ||
                std::abs(qGreen(p[col]) - qGreen(q[col])) > kChannelTolerance ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > kChannelTolerance ||
                std::abs(qAlpha(p[col]) - qAlpha(q[col])) > kChannelTolerance)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs during the build and the tests, where there may be no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int first = 1;
    const bool check = argc > 1 && QByteArray(argv[1]) == "--check";
    if (check)
        ++first;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: vintrelle-icon-export [--check] DIR SIZE...\n");
        return 2;
    }
    const QString baseDir = QString::fromLocal8Bit(argv[first]);
    int stale = 0;
    for (int i = first + 1; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 16 || size > 1024) {
            std::fprintf(stderr, "vintrelle-icon-export: bad size \"%s\" (16 to 1024)\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(baseDir).arg(size);
        const QString file = dir + QStringLiteral("/vintrelle-flash.png");
        const QImage image = vf::applicationPixmap(size).toImage();
        if (image.width() != size || image.height() != size) {
            std::fprintf(stderr, "vintrelle-icon-export: the drawing is not %dx%d\n", size, size);
            return 1;
        }
        if (check) {
            if (!samePicture(image, QImage(file))) {
                std::fprintf(stderr, "vintrelle-icon-export: %s is stale or missing\n", qPrintable(file));
                ++stale;
            }
            continue;
        }
        if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "vintrelle-icon-export: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    if (stale > 0) {
        std::fprintf(stderr, "vintrelle-icon-export: write the icons again with the target packaging-files "
                             "and commit them\n");
        return 1;
    }
    return 0;
}
